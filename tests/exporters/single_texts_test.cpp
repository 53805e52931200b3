// RusApteka, ВекФарма and ПроТаблетки end to end against the fixture
// database: one file for all configured departments.
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/format.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {
// Each target merges stock differently, and the tests lean on that: RusApteka keeps a row per lot,
// while ВекФарма and ПроТаблетки add up a product's lots over the chosen departments and show one
// price. The first test compares the whole file, the next two look for chosen rows, and the last
// runs all three targets into errors.
constexpr int kRusApteka = 15;
constexpr int kVekPharma = 18;
constexpr int kProTabletky = 24;
}  // namespace

TEST(ExportRusApteka, WholeFile) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[RusApteka]\nOUTPATH=" + h.out() + "\nOUTFNAME=rus.csv\n[RusApteka_CLIENTS]\n1\n");
  EXPECT_EQ(h.Run(kRusApteka), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"rus.csv"});
  // External code of type 999 or "SA" + product id; quantities in smallest
  // units (two lots of 20 and 5 blisters, 10 to a box); decimal commas;
  // property 16 makes ISGV "Нет"; the receipt date of the lot.
  const std::vector<std::string> expected = {
      "999001;Аспирин таб. 500мг №10;10;20;100;77;31.12.2035;Германия;Байер;Да;Нет;01.02.2024;",
      "999001;Аспирин таб. 500мг №10;10;5;110;82,5;30.06.2036;Германия;Байер;Да;Нет;10.02.2024;",
      "999005;Эналаприл таб. 10мг №20;1;6;60;52,8;31.05.2035;Словения;KRKA;Нет;Нет;01.02.2024;",
      "SA2;Нурофен, детский сусп. 100мл;1;4;250,5;198;30.09.2035;Великобритания;Рекитт Бенкизер;Да;Нет;01.02.2024;",
      "SA3;Витамин \"C\" драже №50;1;12;45;33;31.03.2035;Россия;Валента «Фарм»;Да;Нет;15.02.2024;",
      "SA6;Парацетамол таб. 500мг №10;1;10;120;88;31.08.2035;Россия;Фармстандарт;Да;Нет;10.02.2024;",
      "SA7;Комплекс витаминно-минеральный «Супер Мульти Форте» для взрослых и детей старше 12 лет, таблетки шипучие со "
      "вкусом апельсина №20;1;1;123456,78;110000;31.12.2035;Россия;Фармстандарт;Да;Нет;15.02.2024;",
      "SA8;Бинт стерильный 7м х 14см;1;7;35;22;31.12.2036;Россия;Навтекс;Да;Нет;10.02.2024;",
  };
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(h.out() + "rus.csv"));
  // Sorting both sides leaves the row order free, but a missing, extra or doubled row still fails.
  EXPECT_EQ(test::Sorted(lines), test::Sorted(expected));
  EXPECT_NE(h.Log().find("  выгружено записей :  8\r\n"), std::string::npos);
}

TEST(ExportVekPharma, PricePerSmallestUnit) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[VEKPHARMA]\nOUTPATH=" + h.out() + "\nOUTFNAME=vek.txt\n[VEKPHARMA_CLIENTS]\n1\n2\n");
  EXPECT_EQ(h.Run(kVekPharma), "");
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(h.out() + "vek.txt"));
  // Departments 1 and 2 hold nine different products between them. Витамин is in both and still
  // takes one line, and so do the two lots of Аспирин.
  EXPECT_EQ(lines.size(), 9u);
  // The quantity is 20 + 5 blisters, and the price comes from the cheaper lot, since 110 for ten
  // would give 11.
  EXPECT_TRUE(test::HasLine(lines, "Аспирин таб. 500мг №10;10;25;"));          // 100.00 for 10 blisters
  EXPECT_TRUE(test::HasLine(lines, "Нурофен, детский сусп. 100мл;250,5;4;"));  // ";" in the name becomes ","
  // The quantity is 12 + 8, and 44 is the lower of the two departments' prices, 45 and 44.
  EXPECT_TRUE(test::HasLine(lines, "Витамин \"C\" драже №50;44;20;"));         // both departments
}

TEST(ExportProTabletky, ZippedCsv) {
  if (!test::FixtureAvailable()) return;
  struct Case {
    std::string clients;
    // Only these rows are looked for; the file may hold others.
    std::vector<std::string> lines;
  };
  // Over all departments Витамин adds up to 120, from 12, 8 and 100 packs, at its lowest price of
  // 40. Half packs are kept, as in 10,5 for Аспирин.
  const Case cases[] = {
      {"[ProTabletky_CLIENTS]\n3\n",
       {"Аспирин таб. 500мг №10;3;84;Байер;30007;;;", "Капли д\\глаз 10мл;3;142,5;ОАО \"Татхимфарм\";30007;;;"}},
      // No departments: all of them.
      {"", {"Витамин \"C\" драже №50;120;40;Валента «Фарм»;30007;;;", "Аспирин таб. 500мг №10;10,5;84;Байер;30007;;;"}},
  };
  for (const auto& c : cases) {
    ExportHarness h;
    h.Settings("[ProTabletky]\nOUTPATH=" + h.out() + "\nOUTFNAME=pt.csv\n" + c.clients);
    EXPECT_EQ(h.Run(kProTabletky), "");
    // The archive takes its name from OUTFNAME with .zip in place of .csv, while the member inside
    // keeps pt.csv. The test stops here on a mismatch because the next steps open that archive.
    ASSERT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"pt.zip"});
    test::TempDir unpacked;
    ASSERT_EQ(test::UnzipMembers(h.out() + "pt.zip", unpacked.path()), "pt.csv\n");
    std::string bytes = test::ReadFile(unpacked / "pt.csv");
    // The mark is checked and then cut off, otherwise it would stick to the header and the
    // comparison of the first line would fail.
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    std::vector<std::string> lines = test::CrLfLines(bytes.substr(3));
    EXPECT_EQ(lines[0], "NAME;COUNT;PRICE;MANUFACTURER;ID_APT;;;");
    for (const auto& line : c.lines) EXPECT_TRUE(test::HasLine(lines, line)) << line;
  }
}

TEST(ExportSingleTexts, Errors) {
  if (!test::FixtureAvailable()) return;
  // One folder serves all cases and outlives each harness, so the single check after the loop
  // covers every run. A case that needs an output path must use this one and not h.out().
  test::TempDir out;
  const std::string path = "OUTPATH=" + out.path() + "\n";
  struct Case {
    int t;
    std::string settings;
    std::string params;
    // Only the beginning is compared, so a case can leave out the variable end of a message, such
    // as what follows "Невозможно создать файл выгрузки : ".
    std::string result_start;
  };
  // The ПроТаблетки cases need no client section, because no departments means all of them. The
  // other targets' cases name a department where the run has to get past that check.
  const Case cases[] = {
      {kRusApteka, "[RusApteka]\nOUTFNAME=r.csv\n", "",
       "Ошибка выгрузки данных в \"RusApteka\" Не задан путь выгрузки для ИС RusApteka"},
      {kVekPharma, "[VEKPHARMA]\n" + path + "OUTFNAME=v.csv\n", "",
       "Ошибка выгрузки данных в \"ВекФарма\" Не задан ни один отдел выгрузки для ИС ВекФарма"},
      {kRusApteka, "[RusApteka]\n" + path + "OUTFNAME=r.csv\n[RusApteka_CLIENTS]\n6\n", "",
       "Ошибка выгрузки данных в \"RusApteka\" Нет данных для выгрузки  "},
      {kVekPharma, "[VEKPHARMA]\n" + path + "[VEKPHARMA_CLIENTS]\n1\n", "",
       "Ошибка выгрузки данных в \"ВекФарма\" Невозможно создать файл выгрузки : "},  // no file name
      {kProTabletky, "[ProTabletky]\n" + path + "OUTFNAME=p.csv\n", "DISC_FITDATE=1\n",
       "Ошибка выгрузки данных в \"ПроТаблетки\" Не заданы условия по сроку годности "},
      {kProTabletky, "[ProTabletky]\n" + path + "OUTFNAME=../p.csv\n", "",
       "Ошибка выгрузки данных в \"ПроТаблетки\" Недопустимое имя файла в параметре OUTFNAME : \"../p.csv\""},
  };
  for (const auto& c : cases) {
    ExportHarness h;
    h.Settings(c.settings, c.params);
    std::string result = h.Run(c.t);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(result.rfind(c.result_start, 0), 0u) << result;
  }
  EXPECT_TRUE(test::FolderFiles(out.path()).empty());
}
