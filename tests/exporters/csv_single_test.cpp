// Single-file delimited exports end to end against the fixture database:
// PharmInfo (UTF-8 with byte-order mark) and MedYar (packed, with the
// department codes of the settings).
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/files.h"
#include "core/format.h"
#include "exporters/run_cases.h"

using namespace qen;
using qen::test::ExportHarness;
using qen::test::FolderFiles;

namespace {

// Exports stock into one delimited file and checks its content, log and error texts. The PharmInfo
// tests read the delivered file directly, while the MedYar tests first unpack it from a zip
// archive and compare in windows-1251. A run starts from settings given to an ExportHarness, and
// an empty result from Run means success. The MedYar error cases go through CheckRunCases, which
// takes settings together with the expected result and files.
constexpr int kPharmInfo = 8, kMedYar = 26;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ExportPharmInfo, WholeStockInUtf8) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // No client section is given: this target takes the stock of the whole database.
  h.Settings("[PharmInfo]\nOUTPATH=" + h.out() + "\nOUTFNAME=pharm.csv\n");
  EXPECT_EQ(h.Run(kPharmInfo), "");
  EXPECT_EQ(FolderFiles(h.out()), std::vector<std::string>{"pharm.csv"});
  const std::string file = test::ReadFile(h.out() + "pharm.csv");
  // Byte-order mark; goods, producer and expiry date in order; raw
  // quantities summed over all departments; a ";" after every value.
  EXPECT_EQ(file.rfind("\xEF\xBB\xBF"
                       "Аптека №7;Аспирин таб. 500мг №10;Байер;100;100;31.12.2035;\r\n"
                       "Аптека №7;Аспирин таб. 500мг №10;Байер;5;110;30.06.2036;\r\n",
                       0),
            0u)
      << file;
  EXPECT_TRUE(Has(file, "\r\nАптека №7;Нурофен, детский сусп. 100мл;Рекитт Бенкизер;7;250.5;30.09.2035;\r\n"));
  // The missing date leaves an empty value between two separators, so the row keeps its six
  // values.
  EXPECT_TRUE(Has(file, "\r\nАптека №7;Цитрамон П таб. №10;Фармстандарт;8;30;;\r\n"));  // no expiry date
  EXPECT_TRUE(file.ends_with("Аптека №7;Эналаприл таб. 10мг №20;KRKA;8;60;31.05.2035;\r\n"));
  // Equal to the count in the log, so the file has no header line.
  EXPECT_EQ(test::CrLfLines(file).size(), 15u);
  EXPECT_TRUE(Has(h.Log(), " выгружено записей :  15\r\n"));
}

TEST(ExportPharmInfo, Errors) {
  if (!test::FixtureAvailable()) return;
  {
    // No output folder: the file is written, its delivery fails.
    ExportHarness h;
    h.Settings("[PharmInfo]\nOUTFNAME=pharm.csv\n");
    const std::string result = h.Run(kPharmInfo);
    // Compares the start alone, because the rest of the message depends on the paths of the run.
    EXPECT_EQ(result.rfind("Ошибка выгрузки данных в \"ФармИнфо\" Ошибка копирования файла ", 0), 0u) << result;
    EXPECT_TRUE(FileExists(h.form().TmpDir + "pharm.csv"));
  }
  {
    ExportHarness h;
    h.Settings("[PharmInfo]\nOUTPATH=" + h.out() + "\nOUTFNAME=../pharm.csv\n");
    // The name is refused under its own message, whereas the block above got as far as the
    // delivery.
    EXPECT_EQ(h.Run(kPharmInfo),
              "Ошибка выгрузки данных в \"ФармИнфо\" Недопустимое имя файла в параметре OUTFNAME : \"../pharm.csv\"");
  }
}

TEST(ExportMedYar, DepartmentCodesPackedIntoOneArchive) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // A client line reads departments=first code#second code, and in a row the second code comes
  // before the first: A1##B2 gives |B2|A1|. 1=C3 leaves the second one empty, giving ||C3|.
  h.Settings("[MedYar]\nOUTPATH=" + h.out() + "\nOUTFNAME=stock.txt\n[MedYar_CLIENTS]\n2,4=A1##B2\n4=Z9#Z9\n1=C3\n",
             "PRICEPROPID=50\nExcludeProps=70\n");
  EXPECT_EQ(h.Run(kMedYar), "");
  // The archive takes its name from OUTFNAME with the extension changed; the entry inside keeps
  // stock.txt.
  EXPECT_EQ(FolderFiles(h.out()), std::vector<std::string>{"stock.zip"});
  // Department 4 keeps the codes of the first line naming it; department 1
  // has no second code; the special price wins (P6).
  const std::string expected = Utf8ToCp1251(
      "0|13001|1|90|2.5||C3|Аспирин таб. 500мг №10|Байер\r\n"
      "0|13002|2|250.5|4||C3|Нурофен; детский сусп. 100мл|Рекитт Бенкизер\r\n"
      "0|0|3|45|12||C3|Витамин \"C\" драже №50|Валента «Фарм»\r\n"
      "0|0|5|60|6||C3|Эналаприл таб. 10мг №20|KRKA\r\n"
      "0|13006|6|99.9|10||C3|Парацетамол таб. 500мг №10|Фармстандарт\r\n"
      "0|0|8|35|7||C3|Бинт стерильный 7м х 14см|Навтекс\r\n"
      "0|0|3|44|8|B2|A1|Витамин \"C\" драже №50|Валента «Фарм»\r\n"
      "0|13002|2|255|1|B2|A1|Нурофен; детский сусп. 100мл|Рекитт Бенкизер\r\n"
      "0|0|5|62|2|B2|A1|Эналаприл таб. 10мг №20|KRKA\r\n");
  std::string listing;
  ASSERT_EQ(test::RunCommand("unzip -Z1 '" + h.out() + "stock.zip'", &listing), 0) << listing;
  EXPECT_EQ(listing, "stock.txt\n");
  std::string content;
  ASSERT_EQ(test::RunCommand("unzip -p '" + h.out() + "stock.zip' stock.txt", &content), 0);
  EXPECT_EQ(content, expected);
  const std::string log = h.Log();
  // The list is logged as written, with department 4 twice, yet its goods appear once. The nine
  // records are six of department 1 and three of departments 2 and 4.
  EXPECT_TRUE(Has(log, " Отделы : 2,4,4,1\r\n")) << log;
  EXPECT_TRUE(Has(log, " выгружено записей :  9\r\n")) << log;
  EXPECT_TRUE(Has(log, " Выгрузка данных завершена успешно : " + h.out() + "stock.zip\r\n")) << log;
}

TEST(ExportMedYar, EmptyClientListTakesAllDepartments) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // Without [MedYar_CLIENTS] no department has codes, so both code columns stay empty in the row
  // checked below.
  h.Settings("[MedYar]\nOUTPATH=" + h.out() + "\nOUTFNAME=all.txt\n");
  EXPECT_EQ(h.Run(kMedYar), "");
  std::string content;
  ASSERT_EQ(test::RunCommand("unzip -p '" + h.out() + "all.zip' all.txt", &content), 0);
  EXPECT_EQ(test::CrLfLines(content).size(), 19u);
  EXPECT_TRUE(Has(content, Utf8ToCp1251("\r\n0|13001|1|90|5|||Аспирин таб. 500мг №10|Байер\r\n")));
  const std::string log = h.Log();
  // The department list in the log is empty too, even though the run covers them all.
  EXPECT_TRUE(Has(log, " Отделы : \r\n")) << log;
  EXPECT_TRUE(Has(log, " выгружено записей :  19\r\n")) << log;
}

TEST(ExportMedYar, Errors) {
  if (!test::FixtureAvailable()) return;
  // The second row leaves out OUTFNAME, so the path in the message ends at the temporary folder,
  // marked @TMP@. In the third, a listed department without stock is an error, unlike an empty
  // list, which the test above accepts.
  test::CheckRunCases({
      {kMedYar, "[MedYar]\nOUTFNAME=s.txt\n", "", "Ошибка выгрузки данных в \"МедЯр\" Не задан путь выгрузки для ИС МедЯр",
       {}},
      {kMedYar, "[MedYar]\nOUTPATH=@OUT@\n", "",
       "Ошибка выгрузки данных в \"МедЯр\" Невозможно создать файл выгрузки : @TMP@", {}},
      {kMedYar, "[MedYar]\nOUTPATH=@OUT@\nOUTFNAME=s.txt\n[MedYar_CLIENTS]\n6=A#B\n", "",
       "Ошибка выгрузки данных в \"МедЯр\" Нет данных для выгрузки  ", {}},
      {kMedYar, "[MedYar]\nOUTPATH=@OUT@\nOUTFNAME=s.txt\n", "DISC_FITDATE=1\n",
       "Ошибка выгрузки данных в \"МедЯр\" Не заданы условия по сроку годности ", {}},
      {kMedYar, "[MedYar]\nOUTPATH=@OUT@\nOUTFNAME=s.txt\n[MedYar_CLIENTS]\n1 or 1=A#B\n", "",
       "Ошибка выгрузки данных в \"МедЯр\" Недопустимое значение параметра MedYar_CLIENTS : \"1 or 1\". Ожидается "
       "список целых чисел через запятую",
       {}},
  });
}
