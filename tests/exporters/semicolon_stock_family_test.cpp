// The semicolon-separated stock files of Aptekarsk, APT_RU and GVInfo end
// to end against the fixture database, checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/codepage.h"
#include "core/format.h"
#include "db/fb_test_db.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {

// The tests share one pattern: a fresh harness gets its settings, one target runs by its code, and
// then the result text, the output folder and, where they matter, the file bytes, the log and the
// stored status are compared. Expected rows rest on fixture stock, so a change to a lot there
// moves the numbers in several tests at once.
constexpr int kAptekarsk = 17, kGVInfo = 32, kAptRu = 37;
// Only the APT_RU files are expected to begin with these three bytes. The files of the other two
// targets are compared as Windows-1251 from the first byte, so a mark added there would fail the
// comparison.
const std::string kBom = "\xEF\xBB\xBF";

// Where a log line stands; npos when it is missing.
size_t LogLine(const std::string& log, const std::string& line, size_t from = 0) {
  // The added line end pins where the line stops, but nothing pins where it starts. " Нет данных
  // для выгрузки  " is therefore also found inside the GVInfo line that has four leading blanks.
  return log.find(line + "\r\n", from);
}

}  // namespace

// Aptekarsk: one Windows-1251 file ordered by department and product,
// decimal comma, ";" in a value turned into ",", ";" after every value.
TEST(ExportSemicolonStock, AptekarskOneFileForAllDepartments) {
  // Without the fixture the test returns before any check and counts as passed, not as skipped.
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // The departments are listed as 2, then 1, while the expected rows begin with department 1, so a
  // file that merely followed the settings order would fail.
  h.Settings("[APTEKARSK]\nOUTPATH=" + h.out() + "\nOUTFNAME=aptekarsk.csv\n[APTEKARSK_CLIENTS]\n2\n1\n");
  EXPECT_EQ(h.Run(kAptekarsk), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"aptekarsk.csv"});
  // The last value is the department. Product 3 has a row in each: 12 packs in department 1 and 8
  // in department 2. Product 1 has lots of 20 and 5 blisters, ten to a pack, which make one row of
  // 2,5 packs at 100; the second lot's price of 110 does not appear. A missing barcode leaves an
  // empty value, so the later columns keep their places.
  EXPECT_EQ(test::ReadFile(h.out() + "aptekarsk.csv"),
            Utf8ToCp1251("1;Аспирин таб. 500мг №10;2,5;Байер;Германия;100;4008500001010;1;\r\n"
                         "2;Нурофен, детский сусп. 100мл;4;Рекитт Бенкизер;Великобритания;250,5;5000158000022;1;\r\n"
                         "3;Витамин \"C\" драже №50;12;Валента «Фарм»;Россия;45;4602565000033;1;\r\n"
                         "5;Эналаприл таб. 10мг №20;6;KRKA;Словения;60;3838989000055;1;\r\n"
                         "6;Парацетамол таб. 500мг №10;10;Фармстандарт;Россия;120;4603456000066;1;\r\n"
                         "7;Комплекс витаминно-минеральный «Супер Мульти Форте» для взрослых и детей старше 12 "
                         "лет, таблетки шипучие со вкусом апельсина №20;1;Фармстандарт;Россия;123456,78;;1;\r\n"
                         "8;Бинт стерильный 7м х 14см;7;Навтекс;Россия;35;;1;\r\n"
                         "9;Йод р-р спирт. 5% 25мл;3;Тульская ФФ;Россия;20;4607000000099;1;\r\n"
                         "10;Нафтизин капли наз. 0,1% 15мл;5;ОАО \"Татхимфарм\";Россия;55;4601234000101;1;\r\n"
                         "3;Витамин \"C\" драже №50;8;Валента «Фарм»;Россия;44;4602565000033;2;\r\n"));
  // Ten records are nine rows of department 1 and one of department 2.
  EXPECT_NE(LogLine(h.Log(), "  выгружено записей :  10"), std::string::npos) << h.Log();
}

// APT_RU: one UTF-8 file per entry with decimal points; an entry that fails
// ends only itself, and the run reports the last failure.
TEST(ExportSemicolonStock, AptRuFilePerEntryAndTheLastError) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // The good entries stand first and last, around two bad department lists and one department
  // without rows. last.csv can only appear if the run goes on after both failures.
  h.Settings("[APT_RU]\nOUTPATH=" + h.out() +
             "\n[APT_RU_CLIENTS]\nfirst.csv=1,5\nbad.csv=1;2\nnone.txt=6\nworse.csv=x\nlast.csv=4\n");
  // The text quotes "x" from worse.csv and not "1;2" from bad.csv, which is how the test tells the
  // last failure from the first.
  const std::string error =
      "Ошибка выгрузки данных в \"Аптека.ру\" Недопустимое значение параметра APT_RU_CLIENTS : \"x\". Ожидается "
      "список целых чисел через запятую";
  EXPECT_EQ(h.Run(kAptRu), error);
  EXPECT_EQ(h.Status(kAptRu), error);
  EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"first.csv", "last.csv"}));
  // Rows go by product name, and one product at two prices keeps two rows: Витамин has 100 packs
  // at 40 and 12 at 45. The half-pack lot of Аспирин at 110 is expected as quantity 1. A first
  // cell can hold several barcodes joined by commas.
  EXPECT_EQ(test::ReadFile(h.out() + "first.csv"),
            kBom +
                "4008500001010,4008500001010;Аспирин таб. 500мг №10;Байер;Германия;7;100;\r\n"
                ";Аспирин таб. 500мг №10;Байер;Германия;1;110;\r\n"
                ";Бинт стерильный 7м х 14см;Навтекс;Россия;7;35;\r\n"
                ";Витамин \"C\" драже №50;Валента «Фарм»;Россия;100;40;\r\n"
                ";Витамин \"C\" драже №50;Валента «Фарм»;Россия;12;45;\r\n"
                ";Комплекс витаминно-минеральный «Супер Мульти Форте» для взрослых и детей старше 12 лет, "
                "таблетки шипучие со вкусом апельсина №20;Фармстандарт;Россия;1;123456.78;\r\n"
                "5000158000022;Нурофен, детский сусп. 100мл;Рекитт Бенкизер;Великобритания;4;250.5;\r\n"
                "4603456000066;Парацетамол таб. 500мг №10;Фармстандарт;Россия;10;120;\r\n"
                "3838989000055;Эналаприл таб. 10мг №20;KRKA;Словения;6;60;\r\n");
  EXPECT_EQ(test::ReadFile(h.out() + "last.csv"),
            kBom +
                "5000158000022;Нурофен, детский сусп. 100мл;Рекитт Бенкизер;Великобритания;1;255;\r\n"
                "3838989000055;Эналаприл таб. 10мг №20;KRKA;Словения;2;62;\r\n");
  const std::string log = h.Log();
  const size_t none = LogLine(log, " Отделы :  6");
  // The position is the starting point of the next search, so the test must stop here if the
  // department line is missing. Starting there proves that the no-rows message follows department
  // 6.
  ASSERT_NE(none, std::string::npos) << log;
  EXPECT_NE(LogLine(log, " Нет данных для выгрузки  ", none), std::string::npos) << log;
  EXPECT_NE(LogLine(log, " Выгружено записей :  9"), std::string::npos) << log;
  EXPECT_NE(LogLine(log, " Выгрузка данных завершена успешно : " + h.out() + "last.csv"), std::string::npos);
  EXPECT_NE(LogLine(log, " " + error), std::string::npos) << log;
}

// GVInfo: the header, registered and maximum prices with a decimal point,
// one file per entry, the no-rows line and the total.
TEST(ExportSemicolonStock, GVInfoFilePerEntryWithHeaderAndTotal) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // Entry names carry no extension here, yet the files end in .csv. Department 2 does have stock,
  // as the Aptekarsk rows show, but gives no GVInfo row, so its entry leaves no file.
  h.Settings("[GVInfo]\nOUTPATH=" + h.out() + "\n[GVInfo_CLIENTS]\nmain=1,3\nempty=2\nfour=4\n");
  EXPECT_EQ(h.Run(kGVInfo), "");
  EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"four.csv", "main.csv"}));
  const std::string header =
      "Наименование;Cерия;Производитель;Цена гос.реестра;Цена производителя без ндс;Цена розничная с НДС;"
      "Предельная розничная наценка;Предельная максимальная розничная цена\r\n";
  // In these rows the last price is 1.57 times the registered one: 28 gives 43.96 and 50 gives
  // 78.5. EN501 and EN503 stay apart as separate series with their own retail prices. Records end
  // with ";" but the header does not.
  EXPECT_EQ(test::ReadFile(h.out() + "main.csv"),
            Utf8ToCp1251(header +
                         "Цитрамон П таб. №10;CT1101;Фармстандарт;28;18;30;25;43.96;\r\n"
                         "Эналаприл таб. 10мг №20;EN501;KRKA;50;50;60;25;78.5;\r\n"
                         "Эналаприл таб. 10мг №20;EN503;KRKA;50;50;61;25;78.5;\r\n"));
  EXPECT_EQ(test::ReadFile(h.out() + "four.csv"),
            Utf8ToCp1251(header + "Эналаприл таб. 10мг №20;EN502;KRKA;50;50;62;25;78.5;\r\n"));
  const std::string log = h.Log();
  size_t at = 0;
  // Each search starts where the previous line was found, so the list checks order as well as
  // presence. The total of 4 is the 3 records of main plus the 1 of four.
  for (const std::string& line : std::vector<std::string>{
           " Выгрузка для : main", " Выгрузка данных завершена успешно : " + h.out() + "main.csv",
        "   Выгружено записей :  3", " Выгрузка для : empty", "    Нет данных для выгрузки  ",
        " Выгрузка для : four", "   Выгружено записей :  1", "   Всего  выгружено записей :  4"}) {
    at = LogLine(log, line, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
  }
}

// Checks and empty results: the exact result text, what is logged and
// recorded, and that nothing is delivered.
TEST(ExportSemicolonStock, ChecksAndEmptyResults) {
  if (!test::FixtureAvailable()) return;
  struct Case {
    const char* what;
    int t;
    std::string settings;
    std::string result;
    // An empty text here means that the log is not checked for the case.
    std::string log_line;
  };
  // Department 6 has no rows for either target, but the outcome differs: Aptekarsk reports an
  // error, while APT_RU returns an empty result and is stored as done.
  const Case cases[] = {
      {"Aptekarsk without rows fails", kAptekarsk, "OUTFNAME=a.csv\n[APTEKARSK_CLIENTS]\n6\n",
       "Ошибка выгрузки данных в \"Аптекарск\" Нет данных для выгрузки  ", ""},
      {"Aptekarsk needs departments", kAptekarsk, "OUTFNAME=a.csv\n",
       "Ошибка выгрузки данных в \"Аптекарск\" Не задан ни один отдел выгрузки для ИС Аптекарск", ""},
      {"APT_RU without rows only logs", kAptRu, "[APT_RU_CLIENTS]\nx.csv=6\n", "", " Нет данных для выгрузки  "},
      {"APT_RU entry names stay inside the folder", kAptRu, "[APT_RU_CLIENTS]\n../x.csv=4\n",
       "Ошибка выгрузки данных в \"Аптека.ру\" Недопустимое имя файла в параметре APT_RU_CLIENTS : \"../x.csv\"",
       ""},
      {"GVInfo needs departments", kGVInfo, "",
       "Ошибка выгрузки данных в \"ЖНВЛП Инфо\" Не задан ни один отдел выгрузки для ИС ЖНВЛП Инфо", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExportHarness h;
    // The case text continues inside the target's own section, so it may begin with OUTFNAME and
    // must open the _CLIENTS section itself.
    h.Settings("[" + TargetCode(c.t) + "]\nOUTPATH=" + h.out() + "\n" + c.settings);
    EXPECT_EQ(h.Run(c.t), c.result);
    EXPECT_EQ(h.Status(c.t), c.result.empty() ? "Выполнено" : Trim(c.result));  // stored without trailing blanks
    EXPECT_TRUE(test::FolderFiles(h.out()).empty());
    if (!c.log_line.empty()) {
      EXPECT_NE(LogLine(h.Log(), c.log_line), std::string::npos) << h.Log();
    }
  }
}

// APT_RU with no output folder ends before any entry is looked at.
TEST(ExportSemicolonStock, AptRuWithoutOutputFolder) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[APT_RU]\nOUTFNAME=x\n");
  EXPECT_EQ(h.Run(kAptRu), "Ошибка выгрузки данных в \"Аптека.ру\" Не задан путь выгрузки для ИС Аптека.ру");
}

// An organisation without a price-regulation region: GVInfo logs it and
// succeeds without a file. A database of its own holds just that row.
TEST(ExportSemicolonStock, GVInfoWithoutRegion) {
  if (!test::FixtureAvailable()) return;
  std::string why;
  auto server = test::TestServerFromEnv(&why);
  // A missing fixture ends the test quietly, but a missing server fails it, with the reason in the
  // message.
  ASSERT_TRUE(server) << why;
  test::ScratchDb db(*server);
  db.Execute(
      "create table ORGANIZATION (SYSVERNO integer, PRED_ID integer, NODE_ID integer, GV_REGION_ID integer)");
  db.Execute("insert into ORGANIZATION values (2024, 3, 7, null)");
  // The variable has to point at the scratch database before the run. Locals are destroyed in
  // reverse order, so the harness goes first, then this setting, then the database.
  test::ScopedEnv fixture("QEN_TEST_FB_PATH", db.path());
  ExportHarness h;
  h.Settings("[GVInfo]\nOUTPATH=" + h.out() + "\n[GVInfo_CLIENTS]\nmain=1\n");
  EXPECT_EQ(h.Run(kGVInfo), "");
  EXPECT_EQ(h.Status(kGVInfo), "Выполнено");
  EXPECT_TRUE(test::FolderFiles(h.out()).empty());
  const std::string log = h.Log();
  EXPECT_NE(LogLine(log, " Не задан регион ЖНВЛС ро умолчанию"), std::string::npos) << log;
  // No entry may have been started. The scratch database holds only ORGANIZATION, so a query on
  // any stock table would fail there.
  EXPECT_EQ(log.find("Выгрузка для"), std::string::npos) << log;
}

// The program itself, as the operator runs one target: qenexport -run=CODE.
TEST(ExportSemicolonStock, RunFromTheCommandLine) {
  if (!test::FixtureAvailable()) return;
  struct Case {
    int t;
    std::string clients;
    const char* file;
  };
  // The client lines differ because APT_RU takes the full file name from the entry, GVInfo adds
  // .csv to it, and Aptekarsk lists only departments and uses OUTFNAME. The values are chosen so
  // that each target ends with out.csv.
  for (const Case& c : {Case{kAptekarsk, "4\n", "out.csv"}, Case{kAptRu, "out.csv=4\n", "out.csv"},
                        Case{kGVInfo, "out=4\n", "out.csv"}}) {
    const std::string code = TargetCode(c.t);
    SCOPED_TRACE(code);
    ExportHarness h;
    h.Settings("[" + code + "]\nOUTPATH=" + h.out() + "\nOUTFNAME=out.csv\n[" + code + "_CLIENTS]\n" + c.clients);
    test::TempDir lock_dir;  // another instance elsewhere on the machine must not stop the run
    std::string out;
    // The TMPDIR prefix applies to this one command only, so the test process keeps its own
    // temporary folder. The program must exit with 0 as well as deliver the file.
    EXPECT_EQ(test::RunCommand("TMPDIR=" + lock_dir.path() + " " + QEN_PROGRAM + " -run=" + code, &out), 0) << out;
    EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{c.file});
  }
}
