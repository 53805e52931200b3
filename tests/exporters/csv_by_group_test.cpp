// Delimited files per department group end to end against the fixture
// database: LecOnLine, LekVApteke and LekMosCSV.
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/files.h"
#include "core/format.h"
#include "exporters/run_cases.h"

using namespace qen;
using qen::test::ExportHarness;
using qen::test::FolderFiles;

namespace {

// Exports stock as delimited files, one per line or group of the client list, and compares them
// with fixed text. A test puts settings into an ExportHarness, calls Run with the target number,
// then reads the files in h.out() and searches the log with Has. A bad client line ends the run in
// LecOnLine, while LekVApteke reports it as a warning under kWarningHead and goes on with the next
// line. LekMosCSV delivers zip archives, which the tests open with unzip. CheckRunCases takes the
// settings whose outcome is a fixed result text and file list.
constexpr int kLekVApteke = 23, kLekMosCsv = 29, kLecOnLine = 34;
// Warnings are appended to this head, each opened by a lone carriage return, and the files of the
// good lines are still delivered.
const std::string kWarningHead = "   ВНИМАНИЕ!\r\n   При выгрузке данных есть ошибки :";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ExportLecOnLine, OneFilePerLabelWithPointDecimals) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // A line reads label=departments, and the label gives both the file name and the first column.
  // Department 6 has no stock, so label C shows up in the log but not in the folder.
  h.Settings("[LecOnLine]\nOUTPATH=" + h.out() + "\n[LecOnLine_CLIENTS]\nA12=1,2\nC=6\nB7=3\n");
  EXPECT_EQ(h.Run(kLecOnLine), "");
  // Whole packs, worked through: 2.5 packs at 100.00 and 0.5 at 110.00 come out as 2 and 0, so a
  // row stays even when less than one pack is left. Product 505903 keeps two rows because
  // departments 1 and 2 sell it at 45.00 and 44.00.
  EXPECT_EQ(FolderFiles(h.out()), (std::vector<std::string>{"A12.csv", "B7.csv"}));
  // One row per code and retail price; whole packs; no trailing separator.
  EXPECT_EQ(test::ReadFile(h.out() + "A12.csv"),
            "A12;505901;2;100.00\r\nA12;505901;0;110.00\r\nA12;505902;4;250.50\r\n"
            "A12;505903;8;44.00\r\nA12;505903;12;45.00\r\nA12;505906;10;120.00\r\n");
  EXPECT_EQ(test::ReadFile(h.out() + "B7.csv"), "B7;505901;3;105.00\r\nB7;505902;2;260.00\r\n");
  const std::string log = h.Log();
  EXPECT_TRUE(Has(log, " Отделы :  1,2\r\n")) << log;
  EXPECT_TRUE(Has(log, " Выгрузка данных завершена успешно : " + h.out() + "A12.csv\r\n")) << log;
  // Counted per label: six is the number of rows in A12.csv alone.
  EXPECT_TRUE(Has(log, " выгружено записей :  6\r\n")) << log;
  EXPECT_TRUE(Has(log, " Отделы :  6\r\n"));
  EXPECT_TRUE(Has(log, "  Нет данных для выгрузки  \r\n")) << log;
}

TEST(ExportLekVApteke, DiscountedOrRetailPriceAndWarnings) {
  if (!test::FixtureAvailable()) return;
  {
    ExportHarness h;
    // Departments stand on the left and the file name on the right, the reverse of LecOnLine. The
    // blanks around disc.csv are dropped, since the file arrives under the bare name. Three of the
    // five lines yield no file, and 2,4 after them is still delivered.
    h.Settings("[LekVApteke]\nOUTPATH=" + h.out() +
               "\n[LekVApteke_CLIENTS]\n5=  disc.csv \n6=none.csv\n1;2=bad.csv\n3=../up.csv\n2,4=two.csv\n");
    // The warnings come in the order of the client lines: 6, then 1;2, then 3.
    const std::string expected =
        kWarningHead + "\rНет данных для выгрузки для отделов ИД = 6 для ИС LekVApteke" +
        "\r Отделы ИД = 1;2 : Ошибка  : Недопустимое значение параметра LekVApteke_CLIENTS : \"1;2\". Ожидается "
        "список целых чисел через запятую" +
        "\r Отделы ИД = 3 : Ошибка  : Недопустимое имя файла в параметре LekVApteke_CLIENTS : \"../up.csv\"";
    // The refused file name must not reach a file beside the temporary folder.
    ForceFolder(h.form().TmpDir);
    // Puts a file where the temporary folder joined with ../up.csv would lead; its content must be
    // unchanged after the run.
    test::WriteFile(h.form().TmpDir + "../up.csv", "keep");
    EXPECT_EQ(h.Run(kLekVApteke), expected);
    EXPECT_EQ(FolderFiles(h.out()), (std::vector<std::string>{"disc.csv", "two.csv"}));
    EXPECT_EQ(test::ReadFile(h.form().TmpDir + "../up.csv"), "keep");
    // The lowest discounted price: none for goods without a discount.
    EXPECT_EQ(test::ReadAnsiFile(h.out() + "disc.csv"),
              "Аспирин таб. 500мг №10;Германия;Байер;90;5;1;31.12.2035;4008500001010\r\n"
              "Витамин \"C\" драже №50;Россия;Валента «Фарм»;;100;3;31.03.2035;4602565000033\r\n");
    // An empty fourth value stands for a missing discounted price; its separator stays, so the
    // later columns keep their places.
    EXPECT_EQ(test::ReadAnsiFile(h.out() + "two.csv"),
              "Витамин \"C\" драже №50;Россия;Валента «Фарм»;;8;3;31.03.2035;4602565000033\r\n"
              "Нурофен, детский сусп. 100мл;Великобритания;Рекитт Бенкизер;;1;2;30.09.2035;5000158000022\r\n"
              "Эналаприл таб. 10мг №20;Словения;KRKA;;2;5;31.05.2035;3838989000055\r\n");
    const std::string log = h.Log();
    EXPECT_TRUE(Has(log, "    Выгрузка минимальной цены со скидкой по товару\r\n"));
    EXPECT_TRUE(Has(log, " Отделы ИД = 5 выгружено записей :  2\r\n")) << log;
  }
  {
    // Retail prices; the site property keeps P2 and P3, the excluded one drops P2.
    ExportHarness h;
    // Same departments as above, for comparison: in disc.csv aspirin goes from the discounted 90
    // to 100 and the vitamin from an empty price to 40. Of the three goods in two.csv the vitamin
    // alone is left.
    h.Settings("[LekVApteke]\nOUTPATH=" + h.out() +
                   "\nЦЕНА_БЕЗ_СКИДКИ=ДА\nИД_СВОЙСТВА_САЙТ=30\n[LekVApteke_CLIENTS]\n5=disc.csv\n2,4=two.csv\n",
               "ExcludeProps=44\n");
    EXPECT_EQ(h.Run(kLekVApteke), "");
    EXPECT_EQ(test::ReadAnsiFile(h.out() + "disc.csv"),
              "Аспирин таб. 500мг №10;Германия;Байер;100;5;1;31.12.2035;4008500001010\r\n"
              "Витамин \"C\" драже №50;Россия;Валента «Фарм»;40;100;3;31.03.2035;4602565000033\r\n");
    EXPECT_EQ(test::ReadAnsiFile(h.out() + "two.csv"),
              "Витамин \"C\" драже №50;Россия;Валента «Фарм»;44;8;3;31.03.2035;4602565000033\r\n");
    EXPECT_TRUE(Has(h.Log(), "    Выгрузка минимальной цены по товару\r\n"));
  }
}

TEST(ExportLekMosCsv, GroupsByRemainderPackedOneArchiveEach) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // Entries are bare department numbers. 1001 has the same remainder as 1, so both feed 1.zip and
  // the log lists them as 1,1001; 6 has no stock and gets no archive.
  h.Settings("[LekMosCSV]\nOUTPATH=" + h.out() + "\n[LekMosCSV_CLIENTS]\n1\n2\n1001\n6\n");
  EXPECT_EQ(h.Run(kLekMosCsv), "");
  EXPECT_EQ(FolderFiles(h.out()), (std::vector<std::string>{"1.zip", "2.zip"}));
  // The special price is never set in the stock part; prices with two
  // decimals and a comma, a tab after every value.
  const std::string expected1 =
      "1\t90,00\t2\t\r\n2\t250,50\t4\t\r\n3\t45,00\t12\t\r\n5\t60,00\t6\t\r\n6\t120,00\t10\t\r\n"
      "7\t123456,78\t1\t\r\n8\t35,00\t7\t\r\n";
  std::string listing;
  // The archive is listed only if its integrity test succeeds, and both outputs land in listing.
  ASSERT_EQ(test::RunCommand("unzip -t '" + h.out() + "1.zip' && unzip -Z1 '" + h.out() + "1.zip'", &listing), 0)
      << listing;
  EXPECT_TRUE(Has(listing, "No errors detected")) << listing;
  // A line with nothing but the name comes from the listing, and shows that the entry is stored
  // without a folder path.
  EXPECT_TRUE(Has(listing, "\n1.csv\n")) << listing;
  std::string content;
  ASSERT_EQ(test::RunCommand("unzip -p '" + h.out() + "1.zip' 1.csv", &content), 0);
  EXPECT_EQ(content, expected1);
  // content is used again, so RunCommand has to replace the earlier text for the next comparison
  // to hold.
  ASSERT_EQ(test::RunCommand("unzip -p '" + h.out() + "2.zip' 2.csv", &content), 0);
  EXPECT_EQ(content, "3\t44,00\t8\t\r\n");
  const std::string log = h.Log();
  EXPECT_TRUE(Has(log, " Отделы :  1,1001\r\n")) << log;
  EXPECT_TRUE(Has(log, " Выгрузка данных завершена успешно : " + h.out() + "1.zip\r\n")) << log;
  // Seven rows of group 1, one for each line of expected1.
  EXPECT_TRUE(Has(log, " выгружено записей :  7\r\n")) << log;
  EXPECT_TRUE(Has(log, " Отделы :  6\r\n"));
  EXPECT_TRUE(Has(log, "  Нет данных для выгрузки  \r\n"));
}

// With preorder on, the preorder part adds supplier goods; its stock test
// keeps the form's department 1, so goods with a special price that
// department 1 holds stay out of every group.
TEST(ExportLekMosCsv, PreorderRows) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // Department 2 gives one row in the test above; the other three rows expected here come from the
  // preorder part.
  h.Settings("[LekMosCSV]\nOUTPATH=" + h.out() +
                 "\n[LekMosCSV_CLIENTS]\n2\n[PZAK]\nDEF_PZAK_QNT=1\n[PZAK_QNT]\n100=5\n500=2\n",
             "PRICEPROPID=50\n");
  EXPECT_EQ(h.Run(kLekMosCsv), "");
  std::string content;
  ASSERT_EQ(test::RunCommand("unzip -p '" + h.out() + "2.zip' 2.csv", &content), 0);
  // Preorder quantities follow [PZAK_QNT]: the row at 95,00 gets 5 from 100=5, and those at 140,00
  // and 250,00 get 2 from 500=2. Product 3 is real stock and keeps its 8 packs.
  EXPECT_EQ(content, "1\t95,00\t5\t\r\n3\t44,00\t8\t\r\n13\t250,00\t2\t\r\n14\t140,00\t2\t\r\n");
}

TEST(ExportGroupFiles, ErrorsThatEndTheRun) {
  if (!test::FixtureAvailable()) return;
  // A row holds the target, its settings, the [PARAM] lines, the exact result and the files left
  // in the output folder; @OUT@ marks where that folder's path goes. A missing client list is an
  // error for LekVApteke but a success for LekMosCSV.
  test::CheckRunCases({
      {kLecOnLine, "[LecOnLine_CLIENTS]\nA=1\n", "",
       "Ошибка выгрузки данных в \"LecOnLine\" Не задан путь выгрузки для ИС LecOnLine", {}},
      // A label that would leave the folder; files of earlier lines stay delivered.
      {kLecOnLine, "[LecOnLine]\nOUTPATH=@OUT@\n[LecOnLine_CLIENTS]\nA=1\n../B=3\n", "",
       "Ошибка выгрузки данных в \"LecOnLine\" Недопустимое имя файла в параметре LecOnLine_CLIENTS : \"../B\"",
       {"A.csv"}},
      {kLecOnLine, "[LecOnLine]\nOUTPATH=@OUT@\n[LecOnLine_CLIENTS]\nA=1) or (1=1\n", "",
       "Ошибка выгрузки данных в \"LecOnLine\" Недопустимое значение параметра LecOnLine_CLIENTS : \"1) or (1=1\". "
       "Ожидается список целых чисел через запятую",
       {}},
      {kLekVApteke, "[LekVApteke]\nOUTPATH=@OUT@\n", "",
       "Ошибка выгрузки данных в \"LekVApteke\" Не задан ни один отдел выгрузки для ИС LekVApteke\r", {}},
      {kLekMosCsv, "[LekMosCSV_CLIENTS]\n1\n", "",
       "Ошибка выгрузки данных в \"ЛекМосCSV\" Не задан путь выгрузки для ИС ЛекМосCSV", {}},
      {kLekMosCsv, "[LekMosCSV]\nOUTPATH=@OUT@\n[LekMosCSV_CLIENTS]\n1\n", "DISC_FITDATE=1\n",
       "Ошибка выгрузки данных в \"ЛекМосCSV\" Не заданы условия по сроку годности ", {}},
      {kLekMosCsv, "[LekMosCSV]\nOUTPATH=@OUT@\n[LekMosCSV_CLIENTS]\n1\nx\n", "",
       "Ошибка выгрузки данных в \"ЛекМосCSV\" 'x' is not a valid integer value", {}},
      // No client list: nothing to write, and that is a success.
      {kLekMosCsv, "[LekMosCSV]\nOUTPATH=@OUT@\n", "", "", {}},
  });
}
