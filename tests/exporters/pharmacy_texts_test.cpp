// Справка PRA, Ваше лекарство, РосФарм and ПрайсВА end to end against the
// fixture database: one file per pharmacy entry.
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {
// The numbers by which Run picks the export; each one reads its own section and the matching
// _CLIENTS section of the settings.
constexpr int kRosPharm = 21;
constexpr int kPRA = 39;
constexpr int kPriceVA = 42;
constexpr int kVLek = 43;
}  // namespace

// An entry reads name#password=departments: "apt3#secret=1" gives apt3.pra with the password
// "secret" for department 1, and "apt7=3,4" one file for two departments without a password.
TEST(ExportPRA, SectionsPerPharmacy) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[PRA]\nOUTPATH=" + h.out() + "\n[PRA_CLIENTS]\napt3#secret=1\napt7=3,4\n");
  EXPECT_EQ(h.Run(kPRA), "");
  EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"apt3.pra", "apt7.pra"}));

  // The raw bytes pin the CR LF ends and the order of the opening block, which the split lines
  // below no longer show.
  const std::string bytes = test::ReadFile(h.out() + "apt3.pra");
  EXPECT_EQ(bytes.rfind("[PASSWORD]\r\nsecret\r\n[PRICE]\r\n", 0), 0u);
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(h.out() + "apt3.pra"));
  // Password block, 8 lots of department 1 (expired and this month's left
  // out), the four closing sections.
  ASSERT_EQ(lines.size(), 3u + 8u + 4u);
  // The size assertion above must stay first: it guarantees that there are four lines to step back
  // over.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"[FED]", "[MUN]", "[REG]", "[END]"}));
  // Two decimals and a comma for the prices, whole packs, an empty transit
  // column, and an empty column for a missing barcode.
  EXPECT_TRUE(test::HasLine(
      lines, "1\tАспирин таб. 500мг №10\tБайер\t100,00\t2\t10\t31.12.2035\t101\t\t4008500001010\t100,00"));
  // This lot holds half a pack (the ПрайсВА test shows it as 0.5 at 110), so whole packs give 0
  // and the row is still written. The two empty columns after 102 are transit and barcode.
  EXPECT_TRUE(test::HasLine(lines, "1\tАспирин таб. 500мг №10\tБайер\t110,00\t0\t10\t30.06.2036\t102\t\t\t110,00"));
  // The semicolon in the name stays, as tabs separate the columns here; the semicolon-separated
  // exports below expect a comma in its place.
  EXPECT_TRUE(test::HasLine(
      lines,
      "2\tНурофен; детский сусп. 100мл\tРекитт Бенкизер\t250,50\t4\t1\t30.09.2035\t201\t\t5000158000022\t250,50"));

  // Without a password the block goes straight on to the prices.
  lines = test::CrLfLines(test::ReadAnsiFile(h.out() + "apt7.pra"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[PASSWORD]");
  EXPECT_EQ(lines[1], "[PRICE]");
  // Two opening lines, nine lots of departments 3 and 4 together, four closing sections; the log
  // below counts just the nine lots.
  EXPECT_EQ(lines.size(), 2u + 9u + 4u);
  std::string log = h.Log();
  EXPECT_NE(log.find(" Отделы :  3,4\r\n"), std::string::npos);
  EXPECT_NE(log.find("  Выгружено записей :  9\r\n"), std::string::npos);
}

// Bad entries stand before and after the good one, so the test covers both going on after an error
// and keeping a file already written. The value of bad2 holds a "=" itself: the name ends at the
// first one and the message quotes the whole rest.
TEST(ExportPRA, AnEntryErrorLeavesTheOthersDelivered) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[PRA]\nOUTPATH=" + h.out() + "\n[PRA_CLIENTS]\nbad1=1;x\napt3=1\nempty=6\nbad2=2 or 1=1\n");
  // The last error is the one the result names.
  EXPECT_EQ(h.Run(kPRA),
            "Ошибка выгрузки данных в \"Справка PRA\" Недопустимое значение параметра PRA_CLIENTS : \"2 or 1=1\". "
            "Ожидается список целых чисел через запятую");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"apt3.pra"});
  EXPECT_NE(h.Log().find(" Нет данных для выгрузки  \r\n"), std::string::npos);  // department 6
}

// Department 6 has nothing to export: v6 gets no file and a log line, but the result stays empty,
// unlike in РосФарм and ПрайсВА, which report such a pharmacy as an error.
TEST(ExportVLek, SemicolonFilesWithoutHeader) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[VLek]\nOUTPATH=" + h.out() + "\n[VLek_CLIENTS]\nv1=1\nv6=6\n");
  EXPECT_EQ(h.Run(kVLek), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"v1.csv"});
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(h.out() + "v1.csv"));
  EXPECT_EQ(lines.size(), 8u);  // one line per product and price
  // Shortest number form with a point; no separator after the last value.
  EXPECT_TRUE(test::HasLine(lines, "Нурофен, детский сусп. 100мл;4;250.5;Рекитт Бенкизер;Великобритания"));
  // The lot at 110 is not added in here, because lines are kept apart by price.
  EXPECT_TRUE(test::HasLine(lines, "Аспирин таб. 500мг №10;2;100;Байер;Германия"));
  EXPECT_NE(h.Log().find("  Нет данных для выгрузки  \r\n"), std::string::npos);
}

TEST(ExportRosPharm, FieldDecimalsAndSpecialPrice) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[RosPharm]\nOUTPATH=" + h.out() + "\n[RosPharm_CLIENTS]\nr1=1\n", "PRICEPROPID=50\n");
  EXPECT_EQ(h.Run(kRosPharm), "");
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(h.out() + "r1.csv"));
  ASSERT_EQ(lines.size(), 10u);  // header and the 9 products of department 1 (no expiry cut-off here)
  EXPECT_EQ(lines[0], "CODE;NAME;VENDOR_NAME;COUNTRY_NAME;QTTY;PRICE");  // the special price has no column
  struct Case {
    const char* line;
    const char* shows;
  };
  // The first row joins two lots that other tests list apart, 2 packs at 100 and 0.5 at 110: 2 +
  // 0.5 = 2.500, with the price 100.00.
  const Case cases[] = {
      {"1;Аспирин таб. 500мг №10;Байер;Германия;2.500;100.00", "three decimals of the quantity"},
      {"6;Парацетамол таб. 500мг №10;Фармстандарт;Россия;10.000;99.90", "special price instead of 120.00"},
      {"7;Комплекс витаминно-минеральный «Супер Мульти Форте» для взрослых и детей старше 12 лет, таблетки шипучие "
       "со вкусом апельсина №20;Фармстандарт;Россия;1.000;123456.78",
       "no thousands separator"},
  };
  // The second text of a case is printed when its line is missing, to tell which rule broke.
  for (const auto& c : cases) EXPECT_TRUE(test::HasLine(lines, c.line)) << c.shows;
  EXPECT_NE(h.Log().find(" Аптека r1. Выгружено записей : 9\r\n"), std::string::npos);
}

// Here the result gathers the errors of r6 and r9 in list order, each closed by LF CR, where
// Справка PRA names just the last one. r1 stands between them and must still be delivered.
TEST(ExportRosPharm, SiteGoodsAndCollectedErrors) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // Only goods with property 20; the first pharmacy has no stock.
  h.Settings("[RosPharm]\nOUTPATH=" + h.out() + "\nИД_СВОЙСТВА_САЙТ=20\n[RosPharm_CLIENTS]\nr6=6\nr1=1\nr9=1;x\n");
  EXPECT_EQ(
      h.Run(kRosPharm),
      "Ошибка выгрузки данных в \"РосФарм\"  Аптека r6 данные не выгружены. Ошибка : Нет данных для выгрузки  \n\r"
      " Аптека r9 данные не выгружены. Ошибка : Недопустимое значение параметра RosPharm_CLIENTS : \"1;x\". "
      "Ожидается список целых чисел через запятую\n\r");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"r1.csv"});
  // The whole file is compared, so a product without property 20 that slipped through would fail
  // the test.
  EXPECT_EQ(test::CrLfLines(test::ReadAnsiFile(h.out() + "r1.csv")),
            (std::vector<std::string>{"CODE;NAME;VENDOR_NAME;COUNTRY_NAME;QTTY;PRICE",
                                      "1;Аспирин таб. 500мг №10;Байер;Германия;2.500;100.00",
                                      "2;Нурофен, детский сусп. 100мл;Рекитт Бенкизер;Великобритания;4.000;250.50"}));
}

// The pharmacy without stock stands in the middle of the list: it is named in the result and gets
// no archive, while those before and after it do.
TEST(ExportPriceVA, ZippedFilePerPharmacy) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[PriceVA]\nOUTPATH=" + h.out() +
             "\nКОД_GRP=62\nСПЕЦЦЕНА=63\n[PriceVA_CLIENTS]\napt3=1,2\napt6=6\napt7=3,4\n");
  EXPECT_EQ(h.Run(kPriceVA), "Ошибка выгрузки данных в \"ПрайсВА\" Аптека apt6Нет данных для выгрузки  ");
  EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"apt3.zip", "apt7.zip"}));
  const std::string header =
      "Код;Наименование;Цена;Остаток;Производитель;Страна производства;Цена для ЦВА; Штрих-код товара;Рецепт;Код для "
      "отчетов";
  // Both archives are unpacked into this one folder; their members have different names, so
  // neither overwrites the other.
  test::TempDir unpacked;
  // The member list is compared whole, so the archive must hold this one file and nothing else,
  // under the pharmacy's name.
  ASSERT_EQ(test::UnzipMembers(h.out() + "apt3.zip", unpacked.path()), "apt3.csv\n");
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(unpacked / "apt3.csv"));
  ASSERT_EQ(lines.size(), 1u + 9u);  // one line per lot of departments 1 and 2
  // The header names ten columns and has no separator at its end, while each data row below closes
  // its tenth value with one more ";".
  EXPECT_EQ(lines[0], header);
  struct Case {
    const char* line;
    const char* shows;
  };
  const Case cases[] = {
      {"1;Аспирин таб. 500мг №10;100;2;Байер;Германия;;4008500001010;0;ГР-01;", "report group"},
      {"1;Аспирин таб. 500мг №10;110;0.5;Байер;Германия;;;0;ГР-01;", "half a pack, point"},
      {"2;Нурофен, детский сусп. 100мл;250.5;4;Рекитт Бенкизер;Великобритания;240;5000158000022;0;;", "ЦВА price"},
      {"5;Эналаприл таб. 10мг №20;60;6;KRKA;Словения;;3838989000055;1;;", "prescription"},
  };
  for (const auto& c : cases) EXPECT_TRUE(test::HasLine(lines, c.line)) << c.shows;

  ASSERT_EQ(test::UnzipMembers(h.out() + "apt7.zip", unpacked.path()), "apt7.csv\n");
  lines = test::CrLfLines(test::ReadAnsiFile(unpacked / "apt7.csv"));
  EXPECT_EQ(lines.size(), 1u + 9u);
  // Backslash and double quotes go out as they are, with no quoting or doubling.
  EXPECT_TRUE(test::HasLine(lines, "4;Капли д\\глаз 10мл;150;3;ОАО \"Татхимфарм\";Россия;;4601234000044;0;;"));
  EXPECT_NE(h.Log().find(" Аптека : apt7\r\n"), std::string::npos);
}

// For these two exports a missing client list is a successful run with no files; Ваше лекарство
// and РосФарм refuse it, as the next test shows.
TEST(ExportPharmacyTexts, EmptyClientListWritesNothing) {
  if (!test::FixtureAvailable()) return;
  for (int t : {kPRA, kPriceVA}) {
    ExportHarness h;
    // Both sections are written each time, so the same settings serve either export and only the
    // client list is absent.
    h.Settings("[PRA]\nOUTPATH=" + h.out() + "\n[PriceVA]\nOUTPATH=" + h.out() + "\n");
    EXPECT_EQ(h.Run(t), "") << t;
    EXPECT_TRUE(test::FolderFiles(h.out()).empty()) << t;
  }
}

TEST(ExportPharmacyTexts, Checks) {
  if (!test::FixtureAvailable()) return;
  // Shared by the cases that set a path, so the single check after the loop covers them together.
  test::TempDir out;
  // Strings rather than char pointers, because the settings are joined at run time with the path
  // of the temporary folder.
  struct Case {
    int t;
    std::string settings;
    std::string result;
  };
  const Case cases[] = {
      {kPRA, "[PRA_CLIENTS]\na=1\n",
       "Ошибка выгрузки данных в \"Справка PRA\" Не задан путь выгрузки для ИС Справка PRA"},
      {kVLek, "[VLek]\nOUTPATH=" + out.path() + "\n",
       "Ошибка выгрузки данных в \"Ваше лекарство\" Не задан ни один отдел выгрузки для ИС Ваше лекарство"},
      {kRosPharm, "[RosPharm]\nOUTPATH=" + out.path() + "\n",
       "Ошибка выгрузки данных в \"РосФарм\" Не задан ни один отдел выгрузки для ИС РосФарм"},
      {kVLek, "[VLek]\nOUTPATH=" + out.path() + "\n[VLek_CLIENTS]\n../v=1\n",
       "Ошибка выгрузки данных в \"Ваше лекарство\" Недопустимое имя файла в параметре VLek_CLIENTS : \"../v\""},
  };
  // A new harness for each case keeps the settings of one from reaching the next.
  for (const auto& c : cases) {
    ExportHarness h;
    h.Settings(c.settings);
    EXPECT_EQ(h.Run(c.t), c.result);
  }
  EXPECT_TRUE(test::FolderFiles(out.path()).empty());
}
