// The stock tables of AptekiSU, InetClt, ePharma2, AMMY, APT_PEOPLE and
// AnalitNet end to end against the fixture database. Tables are read back
// with python3-dbfread in the code page the receiver expects.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/format.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {

// Exports stock into DBF tables and compares their structure and records with fixed text. A test
// gives settings to an ExportHarness, calls Run, and hands the delivered file to ReadTable, where
// a small Python script turns it into lines; Logged then looks for whole line ends in the log.
// Most checks are table-driven: TableCase describes a target with one successful file, and a local
// Case describes a run that delivers none. AnalitNet has a test of its own because it writes one
// table per entry of its client list. The last test starts the program itself instead of calling
// Run.
constexpr int kInetClt = 14, kAptekiSU = 19, kEPharma2 = 27, kAnalitNet = 35, kAmmy = 36, kAptPeople = 38;

// "NAME:C100.0 ..." of the field definitions, then a line per record with
// its values as dbfread gives them ("" for a blank field); records sorted
// when the query leaves their order open.
std::string ReadTable(const std::string& path, const char* encoding, bool sorted = false) {
  test::TempDir dir;
  // The script takes the path, the encoding and a sort flag. Its first line lists the fields as
  // name, type, length and decimals, so a changed structure fails the same comparison as a changed
  // value.
  test::WriteFile(dir / "read.py",
                  "import sys, dbfread\n"
                  "t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2])\n"
                  "print(' '.join('%s:%s%d.%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))\n"
                  "rows = ['|'.join('' if v is None else str(v) for v in r.values()) for r in t]\n"
                  "for r in (sorted(rows) if sys.argv[3] == '1' else rows): print(r)\n");
  std::string out;
  // Has to be EXPECT: the ASSERT macros return without a value and do not compile in a function
  // that returns a string. After a failure the caller's comparison fails as well and shows the
  // output. The path stands in single quotes for the shell and may not contain one.
  EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + (dir / "read.py") + " '" + path + "' " + encoding + " " +
                                 (sorted ? "1" : "0"),
                             &out),
            0)
      << out;
  return out;
}

bool Logged(const ExportHarness& h, const std::string& line) {
  // The line end is part of the search, so a count of 1 does not match a line ending in 10. The
  // start is left open, which lets callers leave out whatever comes before the text.
  return h.Log().find(line + "\r\n") != std::string::npos;
}

// A target, its settings and the one table it delivers.
struct TableCase {
  // Shown through SCOPED_TRACE when a check of this case fails.
  const char* what;
  int t;
  std::string settings;  // keys of the target section, then other sections; OUTPATH goes first
  std::string params;    // [PARAM] lines
  // Must repeat OUTFNAME from settings, since the folder listing is compared with it.
  const char* file;
  // True where the query leaves the order open; the expected lines must then be in sorted order
  // too.
  bool sorted;
  std::string table;     // ReadTable in code page 866
  std::string log_line;  // a line the run must log
};

}  // namespace

// Field definitions, values and their conversions (rounding into narrower
// fields, numbers into text fields, null into blanks, code page 866) for
// every one-file target.
TEST(ExportDbfStock, TablesOfTheOneFileTargets) {
  // Without the fixture database the test ends here and counts as passed.
  if (!test::FixtureAvailable()) return;
  // Some values to trace in the first table. Aspirin is 2.5 and 0.5 packs in department 1 plus 3
  // in department 3: the sum is 6, while rounding lot by lot could give another figure. VENDOR is
  // 15 characters wide and ОАО "Татхимфарм" has 16, so the closing quote is cut off.
  // ExcludeProps=70 keeps out the product priced 123456.78, which PRICE N(8,2) cannot hold; the
  // next test runs without that key and fails on it.
  const TableCase cases[] = {
      {"AptekiSU: lowest price under the expiry rules, quantities rounded to whole packs", kAptekiSU,
       "OUTFNAME=aptekisu.dbf\n[AptekiSU_CLIENTS]\n1\n3\n[DF_VALUE]\n3=10\n6=5\n",
       "ExcludeProps=70\nDISC_FITDATE=1\n", "aptekisu.dbf", false,
       "NAME:C100.0 QUANTITY:N9.0 PRICE:N8.2 VENDOR:C15.0\n"
       "Аспирин таб. 500мг №10|6|84.0|Байер\n"
       "Бинт стерильный 7м х 14см|7|35.0|Навтекс\n"
       "Витамин \"C\" драже №50|12|45.0|Валента ?Фарм?\n"
       "Йод р-р спирт. 5% 25мл|2|21.0|Тульская ФФ\n"
       "Капли д\\глаз 10мл|3|142.5|ОАО \"Татхимфарм\n"
       "Нафтизин капли наз. 0,1% 15мл|4|46.2|ОАО \"Татхимфарм\n"
       "Нурофен; детский сусп. 100мл|6|250.5|Рекитт Бенкизер\n"
       "Парацетамол таб. 500мг №10|10|120.0|Фармстандарт\n"
       "Цитрамон П таб. №10|8|30.0|Фармстандарт\n"
       "Эналаприл таб. 10мг №20|10|56.55|KRKA\n",
       " Выгружено записей :  10"},
      {"InetClt: one record per stock line, a product of two departments twice", kInetClt,
       "OUTFNAME=inet.dbf\n[InetClt_CLIENTS]\n2\n4\n5\n", "", "inet.dbf", true,
       "NAME:C150.0 MNN:C90.0 KINDNAME:C90.0 QTTY:N9.0 RPRICE:N18.2 IID:N18.0 CODE:N9.0 COUNTRYNAM:C30.0 "
       "DEPNAME:C60.0 PHARMNAME:C40.0 VENDOR_NAM:C40.0 SERT_NUM:C100.0 VENDORBARC:C20.0 VALID_DATE:D8.0 "
       "RATE:N18.2 SPRICE:N18.4 JV:N2.0 MAXSALE:N2.0 BRAND:C60.0 UK:C3.0 DPRICE:N18.2 PART_ID:N18.0 "
       "MAX_OTP:N9.0\n"
       "Аспирин таб. 500мг №10|Ацетилсалициловая кислота|Таблетки|5|100.0|104|1|Германия|Центральный склад|"
       "НПВС|Байер||4008500001010|2035-12-31|30.0|77.0|0||Aspirin|Нет|90.0|1|0\n"
       "Витамин \"C\" драже №50|Аскорбиновая кислота|Драже|100|40.0|303|3|Россия|Центральный склад|Витамины|"
       "Валента ?Фарм?||4602565000033|2035-03-31|21.21|33.0|0|||Нет||3|0\n"
       "Витамин \"C\" драже №50|Аскорбиновая кислота|Драже|8|44.0|302|3|Россия|Аптека 3, склад|Витамины|"
       "Валента ?Фарм?||4602565000033|2035-03-31|33.33|33.0|0|||Нет||3|0\n"
       "Нурофен; детский сусп. 100мл|Ибупрофен|Суспензия|1|255.0|203|2|Великобритания|Аптека 7, оптика|НПВС|"
       "Рекитт Бенкизер||5000158000022|2035-09-30|28.79|198.0|0|2|Nurofen|Нет||5|2\n"
       "Эналаприл таб. 10мг №20|Эналаприл|Таблетки|2|62.0|502|5|Словения|Аптека 7, оптика|Ингибиторы АПФ|"
       "KRKA||3838989000055|2035-05-31|17.42|52.8|1|||Да||5|0\n",
       " Выгружено записей :  5"},
      {"ePharma2: supplier and product ids as text, VAT as a whole percent", kEPharma2,
       "OUTFNAME=epharma.dbf\n[ePharma2_CLIENTS]\n4\n", "", "epharma.dbf", false,
       "NAME:C250.0 KOL:N19.2 BARCODE:C13.0 SERIY:C20.0 SROK_GODN:D8.0 NUM_SERT:C80.0 GTD:C50.0 Q_FIRST:N19.2 "
       "COST_PRICE:N19.2 SALE_PRICE:N19.2 NDS:N2.0 SUPPLIERID:C30.0 DOK_DATE:D8.0 DOK_NUM:C50.0 CODE_STU:C40.0 "
       "MAN_PRICE:N19.2 NUM_SF:C50.0 DATA_SF:D8.0 PROIZVOD:C250.0\n"
       "Нурофен; детский сусп. 100мл|1.0|5000158000022|NR203|2035-09-30|||1.0|180.0|255.0|10|3|2024-02-05|"
       "СИ-305|2|150.0|СФ-305|2024-02-05|Рекитт Бенкизер\n"
       "Эналаприл таб. 10мг №20|2.0|3838989000055|EN502|2035-05-31|||1.0|48.0|62.0|10|3|2024-02-05|СИ-305|5|"
       "50.0|СФ-305|2024-02-05|KRKA\n",
       "  Отделы :  4"},
      {"AMMY: price rounded to whole units (250.50 gives 251), barcode as a number, lots near expiry left out",
       kAmmy, "OUTFNAME=ammy.dbf\n[AMMY_CLIENTS]\n1\n4\n", "", "ammy.dbf", true,
       "NAME:C80.0 PAS:N10.0 KOL:N5.0 DTK:D8.0 CNTR:C30.0 FACT:C40.0 BRC:N14.0\n"
       "Аспирин таб. 500мг №10|100|2|2035-12-31|Германия|Байер|4008500001010\n"
       "Аспирин таб. 500мг №10|110|1|2036-06-30|Германия|Байер|\n"
       "Бинт стерильный 7м х 14см|35|7|2036-12-31|Россия|Навтекс|\n"
       "Витамин \"C\" драже №50|45|12|2035-03-31|Россия|Валента ?Фарм?|\n"
       "Комплекс витаминно-минеральный ?Супер Мульти Форте? для взрослых и детей старше|123457|1|2035-12-31|"
       "Россия|Фармстандарт|\n"
       "Нурофен; детский сусп. 100мл|251|4|2035-09-30|Великобритания|Рекитт Бенкизер|5000158000022\n"
       "Нурофен; детский сусп. 100мл|255|1|2035-09-30|Великобритания|Рекитт Бенкизер|5000158000022\n"
       "Парацетамол таб. 500мг №10|120|10|2035-08-31|Россия|Фармстандарт|4603456000066\n"
       "Эналаприл таб. 10мг №20|60|6|2035-05-31|Словения|KRKA|3838989000055\n"
       "Эналаприл таб. 10мг №20|62|2|2035-05-31|Словения|KRKA|3838989000055\n",
       " Отделы :  1,4"},
      {"APT_PEOPLE: the pharmacy's name, prescription and vital-drug marks, null columns blank", kAptPeople,
       "OUTFNAME=people.dbf\n[APT_PEOPLE_CLIENTS]\n4\n", "", "people.dbf", true,
       "NAMETMC:C80.0 OST:N15.6 PRICE:N10.2 ORDER:N12.2 MNN:C80.0 NAMEPODR:C40.0 ISRECEPT:N1.0 FARMGROUP:C40.0 "
       "MEASURE:C15.0 DELUPAK:N11.0 TORG3:C40.0 ISLIFE:N1.0 GROUP:C50.0 CODTMC:N11.0 FACTORY:C50.0 "
       "CATEGORY:C40.0 DATEVALID:D8.0 BRAND:C40.0 PRICEDELI:N10.2 SCANCOD:C13.0\n"
       "Нурофен; детский сусп. 100мл|1.0|255.0||Ибупрофен|Аптека №7|0|НПВС||||0|Суспензия|2|Рекитт Бенкизер|"
       "Анальгетики|2035-09-30|||5000158000022\n"
       "Эналаприл таб. 10мг №20|2.0|62.0||Эналаприл|Аптека №7|1|Ингибиторы АПФ||||1|Таблетки|5|KRKA|"
       "Анальгетики|2035-05-31|||3838989000055\n",
       " Выгружено записей :  2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness per case keeps the output folders apart, so the listing below can demand
    // exactly one file.
    ExportHarness h;
    // The section header and OUTPATH are written here, so c.settings begins with further keys of
    // the same section and needs no header for them.
    h.Settings("[" + TargetCode(c.t) + "]\nOUTPATH=" + h.out() + "\n" + c.settings, c.params);
    EXPECT_EQ(h.Run(c.t), "");
    EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{c.file});
    // Code page 866 has no guillemets, which is why «Фарм» is expected as ?Фарм? in these tables.
    EXPECT_EQ(ReadTable(h.out() + c.file, "cp866", c.sorted), c.table);
    EXPECT_TRUE(Logged(h, c.log_line)) << h.Log();
    EXPECT_TRUE(Logged(h, " Выгрузка данных завершена успешно : " + h.out() + c.file)) << h.Log();
    EXPECT_EQ(h.Status(c.t), "Выполнено");
  }
}

// Runs that fail or succeed without a file, with the exact result text and
// what the log and the recorded status say.
TEST(ExportDbfStock, EmptyResultsAndErrors) {
  if (!test::FixtureAvailable()) return;
  // The two blanks at the end belong to the logged text, and Logged expects the line break right
  // after them.
  const std::string no_data_log = "Нет данных для выгрузки  ";
  struct Case {
    const char* what;
    int t;
    std::string settings;  // as in TableCase
    std::string params;
    // Compared in full, or as a prefix when result_is_prefix is set.
    std::string result;    // "" for success
    bool result_is_prefix;  // the database's own message follows
    // Empty when the case has no log line to check.
    std::string log_line;
  };
  // An empty department list has a different outcome per target: InetClt refuses it before the
  // query, AMMY lets the database reject it, AnalitNet succeeds with nothing to write. In the
  // first case 123456.78 takes nine characters and PRICE holds eight, so the run fails instead of
  // cutting the number, while text that is too long is simply cut.
  const Case cases[] = {
      {"a price too wide for PRICE N(8,2) fails with the writer's message", kAptekiSU,
       "OUTFNAME=aptekisu.dbf\n[AptekiSU_CLIENTS]\n1\n", "",
       "Ошибка выгрузки данных в \"Apteki.su\" Значение 123456.78 не помещается в поле PRICE N(8,2) таблицы "
       "aptekisu.dbf",
       false, ""},
      {"products with property 5 that lack property 16: none, and no rows fail the run", kAptekiSU,
       "OUTFNAME=aptekisu.dbf\nИД_СВОЙСТВА_САЙТ=5\n[AptekiSU_CLIENTS]\n1\n3\n", "ExcludeProps=16\n",
       "Ошибка выгрузки данных в \"Apteki.su\" Нет данных для выгрузки  ", false, ""},
      {"the department list is checked", kInetClt, "OUTFNAME=inet.dbf\n", "",
       "Ошибка выгрузки данных в \"Интернет-Клиент\" Не задан ни один отдел выгрузки для ИС Интернет-Клиент", false,
       ""},
      {"an output file name that leaves the folder", kEPharma2,
       "OUTFNAME=../epharma.dbf\n[ePharma2_CLIENTS]\n4\n", "",
       "Ошибка выгрузки данных в \"ePharma2\" Недопустимое имя файла в параметре OUTFNAME : \"../epharma.dbf\"",
       false, ""},
      {"AMMY without matching stock only logs", kAmmy, "OUTFNAME=ammy.dbf\n[AMMY_CLIENTS]\n6\n", "", "", false,
       no_data_log},
      {"AMMY with no departments sends empty brackets, which the database rejects", kAmmy,
       "OUTFNAME=ammy.dbf\n", "", "Ошибка выгрузки данных в \"ЭКМИ\" ", true, "Отделы :  "},
      {"price rules switched on without rules", kAptPeople,
       "OUTFNAME=people.dbf\n[APT_PEOPLE_CLIENTS]\n4\n", "DISC_FITDATE=1\n",
       "Ошибка выгрузки данных в \"Аптека для людей\" Не заданы условия по сроку годности ", false,
       "   Режим пересчета по сроку годности ВКЛ"},
      {"AnalitNet without entries writes nothing", kAnalitNet, "", "", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExportHarness h;
    h.Settings("[" + TargetCode(c.t) + "]\nOUTPATH=" + h.out() + "\n" + c.settings, c.params);
    std::string result = h.Run(c.t);
    // A result ending in the database's own words can only be matched by its start; rfind with
    // position 0 looks nowhere else.
    if (c.result_is_prefix) EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
    else EXPECT_EQ(result, c.result);
    // Holds for the failing and the successful cases alike: neither may deliver a file.
    EXPECT_TRUE(test::FolderFiles(h.out()).empty());
    if (!c.log_line.empty()) {
      EXPECT_TRUE(Logged(h, c.log_line)) << h.Log();
    }
    // A successful run is recorded as done even when it wrote nothing. For a failure the status
    // has to begin with the expected text, which also covers the prefix case.
    if (c.result.empty()) EXPECT_EQ(h.Status(c.t), "Выполнено");
    else EXPECT_EQ(h.Status(c.t).rfind(Trim(c.result), 0), 0u) << h.Status(c.t);  // stored without trailing blanks
  }
}

// ePharma2 with no department list covers every department and says so.
TEST(ExportDbfStock, EPharma2WithoutDepartmentsCoversAll) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // The [ePharma2_CLIENTS] section is missing altogether, which this target accepts, while InetClt
  // reports an error for it.
  h.Settings("[ePharma2]\nOUTPATH=" + h.out() + "\nOUTFNAME=all.dbf\n");
  EXPECT_EQ(h.Run(kEPharma2), "");
  EXPECT_TRUE(Logged(h, "  Отделы :  Все")) << h.Log();
  EXPECT_TRUE(Logged(h, " Выгружено записей :  22")) << h.Log();  // every lot in stock, warehouse included
}

// AnalitNet: one Windows-1251 table per entry, delivered in list order; an
// entry without rows is logged and skipped.
TEST(ExportDbfStock, AnalitNetOneTablePerEntry) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // An entry reads name=departments, and the name becomes the file name, so no OUTFNAME is given.
  h.Settings("[AnalitNet]\nOUTPATH=" + h.out() + "\n[AnalitNet_CLIENTS]\nnorth=1,2\nempty=6\nsouth=3\n");
  EXPECT_EQ(h.Run(kAnalitNet), "");
  // Department 6 has no stock, so there must be no empty.dbf, not even one without records.
  EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"north.dbf", "south.dbf"}));
  // Sorted for the comparison. VENDOR is wide enough here to keep the closing quote of ОАО
  // "Татхимфарм", and the missing barcode of Цитрамон comes back as an empty value.
  EXPECT_EQ(ReadTable(h.out() + "south.dbf", "cp1251", true),
            "TOVAR:C120.0 VENDOR:C100.0 QTTY:N15.3 SHKP:C13.0 PRICE:N15.2\n"
            "Аспирин таб. 500мг №10|Байер|3.0|4008500001010|105.0\n"
            "Йод р-р спирт. 5% 25мл|Тульская ФФ|2.0|4607000000099|21.0\n"
            "Капли д\\глаз 10мл|ОАО \"Татхимфарм\"|3.0|4601234000044|150.0\n"
            "Нафтизин капли наз. 0,1% 15мл|ОАО \"Татхимфарм\"|4.0|4601234000101|56.0\n"
            "Нурофен; детский сусп. 100мл|Рекитт Бенкизер|2.0|5000158000022|260.0\n"
            "Цитрамон П таб. №10|Фармстандарт|8.0||30.0\n"
            "Эналаприл таб. 10мг №20|KRKA|4.0|3838989000055|61.0\n");
  std::string north = ReadTable(h.out() + "north.dbf", "cp1251", true);
  // Windows-1251 has the guillemets, so they survive here, unlike in the tables in code page 866.
  // The leading line break ties the match to the start of a record.
  EXPECT_NE(north.find("\nВитамин \"C\" драже №50|Валента «Фарм»|12.0||45.0\n"), std::string::npos) << north;
  // QTTY has three decimals, so half a pack stays 0.5 instead of being rounded to a whole one.
  EXPECT_NE(north.find("\nАспирин таб. 500мг №10|Байер|0.5||110.0\n"), std::string::npos) << north;

  const std::string log = h.Log();
  // Where the section of each entry begins in the log; the checks below compare these positions.
  const size_t n = log.find("Отделы :  1,2\r\n"), e = log.find("Отделы :  6\r\n"), s = log.find("Отделы :  3\r\n");
  // Has to stop the test: npos is the largest value of its type, so a missing line could still
  // satisfy the comparisons below.
  ASSERT_TRUE(n != std::string::npos && e != std::string::npos && s != std::string::npos) << log;
  EXPECT_TRUE(n < e && e < s);
  // The search starts at the entry for department 6, and the hit must lie before the next entry,
  // so the message belongs to that entry and not to another.
  const size_t no_data = log.find(" Нет данных для выгрузки  \r\n", e);
  EXPECT_TRUE(no_data != std::string::npos && no_data < s);
  EXPECT_TRUE(Logged(h, " Выгружено записей :  9")) << log;
  // Seven is the number of records expected in south.dbf above; nine belongs to north.dbf.
  EXPECT_TRUE(Logged(h, " Выгружено записей :  7")) << log;
}

// The program itself, as the operator runs one target: qenexport -run=CODE.
TEST(ExportDbfStock, RunFromTheCommandLine) {
  if (!test::FixtureAvailable()) return;
  // Runs the targets one after another, each with its own settings and output folder.
  for (int t : {kAptekiSU, kInetClt, kEPharma2, kAmmy, kAptPeople, kAnalitNet}) {
    SCOPED_TRACE(TargetCode(t));
    ExportHarness h;
    const std::string code = TargetCode(t);
    // AnalitNet names its file after the entry, so out=4 leads to the same out.dbf that the other
    // targets take from OUTFNAME. The second argument leaves out the goods with property 70.
    h.Settings("[" + code + "]\nOUTPATH=" + h.out() + "\nOUTFNAME=out.dbf\n[" + code + "_CLIENTS]\n" +
                   (t == kAnalitNet ? "out=4\n" : "4\n"),
               "ExcludeProps=70\n");
    // A lock folder of its own: another instance elsewhere on the machine must not stop the run.
    test::TempDir lock_dir;
    std::string out;
    // The TMPDIR assignment in front of the command applies to that process alone. Nothing on the
    // command line points to the settings, so the program has to find by itself what the harness
    // stored. Its exit status must be 0, and its output is shown if it is not.
    EXPECT_EQ(test::RunCommand("TMPDIR=" + lock_dir.path() + " " + QEN_PROGRAM + " -run=" + code, &out), 0) << out;
    // An exit status of 0 does not prove a delivery, since a run without data can succeed too, so
    // the file is checked as well.
    EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"out.dbf"});
  }
}
