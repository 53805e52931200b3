// ЛекМос SST end to end: one sectioned text file per department, all
// delivered under one name.
#include <gtest/gtest.h>

#include <regex>

#include "core/files.h"
#include "core/format.h"
#include "exporters/pharmacy_db.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {
constexpr int kLmsst = 11;

// The three head lines; the rows come back sorted (rows without a special
// price have no order among themselves).
void ExpectSst(const test::RunClock& clock, const std::string& file, const std::vector<std::string>& rows) {
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(file));
  ASSERT_EQ(lines.size(), rows.size() + 3);
  EXPECT_EQ(lines[0], "[HEADER]");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d\d\.\d\d\.\d{4} \d\d\.\d\d\.\d\d; ; ; ; )"))) << lines[1];
  EXPECT_EQ(lines[1].substr(0, 10), clock.Either("dd.mm.yyyy", lines[1].substr(0, 10)));
  EXPECT_EQ(lines[2], "[BODY]");
  EXPECT_EQ(test::Sorted({lines.begin() + 3, lines.end()}), test::Sorted(rows));
}
}  // namespace

// Department 3 with preorder on and the price rules by expiry: the goods
// not stocked there that supplier 2 offers follow with their preorder
// quantity and, where set, the special price.
TEST(ExportLmsst, StockPreorderAndPriceRules) {
  if (!test::FixtureAvailable()) return;
  const test::RunClock clock;
  ExportHarness h;
  h.Settings("[LMSST]\nOUTPATH=" + h.out() + "\nOUTFNAME=lm.sst\n[LMSST_CLIENTS]\n3\n"
             "[DF_VALUE]\n3=10\n6=5\n[PZAK]\nDEF_PZAK_QNT=1\nUSE_SUPPLIER_LIST=ДА\n[PZAK_QNT]\n100=5\n500=2\n"
             "[PZAK_SUPPLIER]\n1=2\n",
             "PRICEPROPID=50\nDISC_FITDATE=1\n");
  EXPECT_EQ(h.Run(kLmsst), "");
  ExpectSst(clock, h.out() + "lm.sst",
            {
                "1; Аспирин таб. 500мг №10; Байер; Германия; 84.00; ; 3; ; ; ; ",
                "2; Нурофен, детский сусп. 100мл; Рекитт Бенкизер; Великобритания; 260.00; ; 2; ; ; ; ",
                "4; Капли д\\глаз 10мл; ОАО \"Татхимфарм\"; Россия; 142.50; ; 3; ; ; ; ",
                "5; Эналаприл таб. 10мг №20; KRKA; Словения; 56.55; ; 4; ; ; ; ",  // near expiry, rule 6=5
                "9; Йод р-р спирт. 5% 25мл; Тульская ФФ; Россия; 21.00; ; 2; ; ; ; ",
                "10; Нафтизин капли наз. 0,1% 15мл; ОАО \"Татхимфарм\"; Россия; 46.20; ; 4; ; ; ; ",
                "11; Цитрамон П таб. №10; Фармстандарт; Россия; 30.00; ; 8; ; ; ; ",
                "13; Арбидол капс. 100мг №10 (на заказ); Фармстандарт; Россия; 250.00; ; 2; ; ; ; ",
            });
  // Descending by the special price: the preorder row that has one comes first.
  EXPECT_EQ(test::CrLfLines(test::ReadAnsiFile(h.out() + "lm.sst"))[3].rfind("13; ", 0), 0u);
  const std::string log = h.Log();
  EXPECT_NE(log.find("    Режим пересчета по сроку годности ВКЛ\r\n"), std::string::npos);
  EXPECT_NE(log.find("  Отдел ИД = 3 выгружено записей :  8\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Выгрузка данных завершена успешно : " + h.out() + "lm.sst\r\n"), std::string::npos);
  EXPECT_EQ(h.Status(kLmsst), "Выполнено");
}

// Preorder off: a department without stock becomes a warning between two
// that are written; the second written one is what the destination keeps.
TEST(ExportLmsst, EmptyDepartmentBetweenTwoAndQuantityMultiplier) {
  if (!test::FixtureAvailable()) return;
  const test::RunClock clock;
  ExportHarness h;
  h.Settings("[LMSST]\nOUTPATH=" + h.out() + "\nOUTFNAME=lm.sst\n[LMSST_CLIENTS]\n3\n6\n1\n", "K_QNT=10\n");
  const std::string warning =
      "   ВНИМАНИЕ!\r\n   При выгрузке данных есть ошибки :\rНет данных для выгрузки для отдела ИД = 6 для ИС "
      "\"ЛекМос SST\" ";
  EXPECT_EQ(h.Run(kLmsst), warning);
  // Department 1: 2.5 packs of Аспирин round to 2, times 10.
  ExpectSst(clock, h.out() + "lm.sst",
            {
                "1; Аспирин таб. 500мг №10; Байер; Германия; 90.00; ; 20; ; ; ; ",
                "2; Нурофен, детский сусп. 100мл; Рекитт Бенкизер; Великобритания; 250.50; ; 40; ; ; ; ",
                "3; Витамин \"C\" драже №50; Валента «Фарм»; Россия; 45.00; ; 120; ; ; ; ",
                "5; Эналаприл таб. 10мг №20; KRKA; Словения; 60.00; ; 60; ; ; ; ",
                "6; Парацетамол таб. 500мг №10; Фармстандарт; Россия; 120.00; ; 100; ; ; ; ",
                "7; Комплекс витаминно-минеральный «Супер Мульти Форте» для взрослых и детей старше 12 лет, "
                "таблетки шипучие со вкусом апельсина №20; Фармстандарт; Россия; 123456.78; ; 10; ; ; ; ",
                "8; Бинт стерильный 7м х 14см; Навтекс; Россия; 35.00; ; 70; ; ; ; ",
            });
  const std::string log = h.Log();
  const size_t first = log.find(" Отдел ИД = 3 выгружено записей :  7\r\n");
  const size_t second = log.find(" Отдел ИД = 1 выгружено записей :  7\r\n");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(log.find("Режим пересчета"), std::string::npos);
  EXPECT_EQ(h.Status(kLmsst), Trim(ReplaceAll(ReplaceAll(warning, "\r", " "), "\n", "")));  // one line, read back trimmed
}

TEST(ExportLmsst, Errors) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  const std::string prefix = "Ошибка выгрузки данных в \"ЛекМос SST\" ";
  struct Case {
    std::string settings;
    std::string result;  // the temporary folder stands for @TMP@
  };
  const Case cases[] = {
      {"[LMSST_CLIENTS]\n1\n", prefix + "Не задан путь выгрузки для ИС \"ЛекМос SST\" \r"},
      {"[LMSST]\nOUTPATH=" + out.path() + "\nOUTFNAME=lm.sst\n", prefix + "Не задан ни один отдел выгрузки для ИС \"ЛекМос SST\" \r"},
      {"[LMSST]\nOUTPATH=" + out.path() + "\nOUTFNAME=lm.sst\n[LMSST_CLIENTS]\n1\nx3\n",
       prefix + "'x3' is not a valid integer value\r"},
      {"[LMSST]\nOUTPATH=" + out.path() + "\n[LMSST_CLIENTS]\n1\n", prefix + "Невозможно создать файл выгрузки : @TMP@\r"},
  };
  for (const auto& c : cases) {
    ExportHarness h;
    h.Settings(c.settings);
    EXPECT_EQ(h.Run(kLmsst), ReplaceAll(c.result, "@TMP@", h.form().TmpDir)) << c.settings;
  }
  // Department 1 of the third case was delivered before the bad line ended the run.
  EXPECT_TRUE(FileExists(out.path() + "lm.sst"));
}

// A department of 25000 products is cut at 20000 rows; a department whose
// row has no price fails alone and is not delivered.
TEST(ExportLmsst, RowCapAndFailingRow) {
  if (!test::FixtureAvailable()) return;
  test::PharmacyDb db;
  db.AddBasics("1,2");
  db.Execute(
      "execute block as declare m integer = 1; begin "
      "while (m <= 25000) do begin "
      "insert into MEDICINE (MED_ID, MED_NAME, VENDOR_ID, COUNTRY_ID, KIND_ID) values (:m, 'Товар ' || :m, 1, 1, 1); "
      "insert into ITEMS (IID, MED_ID, PART_ID, DIVISOR, RPRICE, VALID_DATE) values (:m, :m, 1, 1, 10.5, null); "
      "insert into STOCK (IID, DEP_ID, MED_ID, QTTY) values (:m, 1, :m, 1); "
      "m = m + 1; end end");
  db.Execute("insert into ITEMS (IID, MED_ID, PART_ID, DIVISOR, RPRICE) values (30001, 1, 1, 1, null)");
  db.Execute("insert into STOCK (IID, DEP_ID, MED_ID, QTTY) values (30001, 2, 1, 3)");

  ExportHarness h;
  h.Settings("[LMSST]\nOUTPATH=" + h.out() + "\nOUTFNAME=lm.sst\n[LMSST_CLIENTS]\n1\n2\n");
  EXPECT_EQ(h.Run(kLmsst),
            "   ВНИМАНИЕ!\r\n   При выгрузке данных есть ошибки :\r Отдел ИД = 2 : Ошибка : \"\" is not a valid "
            "floating point value");
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(h.out() + "lm.sst"));
  ASSERT_EQ(lines.size(), 20003u);
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(\d+; Товар \d+; Завод; Россия; 10\.50; ; 1; ; ; ; )")))
      << lines[3];
  EXPECT_NE(h.Log().find(" Отдел ИД = 1 выгружено записей :  20000\r\n"), std::string::npos);
  EXPECT_EQ(h.Log().find("Отдел ИД = 2 выгружено"), std::string::npos);
}
