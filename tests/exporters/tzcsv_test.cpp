// TZCSV end to end against the fixture database: the whole organisation's
// stock in one file named by the day and the organisation.
#include <gtest/gtest.h>

#include "config/targets.h"
#include "core/format.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

TEST(ExportTZCSV, NamedByDateAndOrganisation) {
  if (!test::FixtureAvailable()) return;
  struct Case {
    std::string keys;
    std::string address;
  };
  const Case cases[] = {{"", ",,,,,,,"}, {"АДРЕС=Москва,Садовая,7,\n", "Москва,Садовая,7,"}};
  for (const auto& c : cases) {
    const test::RunClock clock;
    ExportHarness h;
    h.Settings("[TZCSV]\nOUTPATH=" + h.out() + "\n" + c.keys);
    EXPECT_EQ(h.Run(FindTargetByCode("TZCSV")), "");
    // PRED_ID 3 and NODE_ID 7 of the organisation: 3 * 1000 + 7.
    const std::vector<std::string> files = test::FolderFiles(h.out());
    const std::string name = clock.Either("ddmmyyyy", files.empty() ? "" : files[0].substr(0, 8)) + "_3007.csv";
    ASSERT_EQ(files, std::vector<std::string>{name});
    std::string bytes = test::ReadFile(h.out() + name);
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    std::vector<std::string> lines = test::CrLfLines(bytes.substr(3));
    // The whole organisation in smallest units; a quote inside a name is doubled.
    EXPECT_EQ(lines[0], c.address + "\"Аспирин таб. 500мг №10\",\"Байер\",100,100,31.12.2035,4008500001010,");
    EXPECT_EQ(lines[1], c.address + "\"Аспирин таб. 500мг №10\",\"Байер\",5,110,30.06.2036,4008500001010,");
    EXPECT_TRUE(test::HasLine(
        lines, c.address + "\"Капли д\\глаз 10мл\",\"ОАО \"\"Татхимфарм\"\"\",3,150,30.06.2035,4601234000044,"));
    EXPECT_TRUE(test::HasLine(lines, c.address + "\"Цитрамон П таб. №10\",\"Фармстандарт\",8,30,,4603456000110,"));
    EXPECT_NE(h.Log().find("Выгрузка данных завершена успешно : " + h.out() + name), std::string::npos);
  }
}

TEST(ExportTZCSV, WithoutOutputFolderFailsInDelivery) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[TZCSV]\nВКЛ=ДА\n");
  std::string result = h.Run(FindTargetByCode("TZCSV"));
  EXPECT_EQ(result.rfind("Ошибка выгрузки данных в \"TZCSV\" Ошибка копирования файла ", 0), 0u) << result;
  EXPECT_EQ(test::FolderFiles(h.form().TmpDir).size(), 1u);  // the file was written
}
