// 2Gis end to end against the fixture database: one file per pharmacy node.
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/files.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"
#include "support/ftp_server.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {
// The number by which h.Run and h.Status address this export.
constexpr int k2Gis = 13;

}  // namespace

// ЦЕНА_БЕЗ_СКИДКИ=Да selects the price before discount: Аспирин costs 105 here and 84 in the next
// test, which leaves the key out. Where a node has several prices for a product the lowest is
// written, so Нурофен shows 255, its price in department 4.
TEST(Export2Gis, RetailPricesOneFilePerNode) {
  // Without the fixture database the test returns here and counts as passed, not as skipped.
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[2Gis]\nOUTPATH=" + h.out() + "\nЦЕНА_БЕЗ_СКИДКИ=Да\n");
  EXPECT_EQ(h.Run(k2Gis), "");
  // Node 0 (the warehouse) sorts first and is dropped when node 3 starts.
  EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"3.csv", "7.csv"}));
  // The whole file is compared as one string, so the order of the rows, by product name, is part
  // of the check. The seven rows are the 7 records the log reports for pharmacy 7.
  const std::string expected7 =
      "name;price;vendor;apteka;address\r\n"
      "Аспирин таб. 500мг №10;105;Байер;Аптека №7;г. Москва, ул. Садовая, 7\r\n"
      "Йод р-р спирт. 5% 25мл;21;Тульская ФФ;Аптека №7;г. Москва, ул. Садовая, 7\r\n"
      "Капли д\\глаз 10мл;150;ОАО \"Татхимфарм\";Аптека №7;г. Москва, ул. Садовая, 7\r\n"
      "Нафтизин капли наз. 0,1% 15мл;56;ОАО \"Татхимфарм\";Аптека №7;г. Москва, ул. Садовая, 7\r\n"
      "Нурофен, детский сусп. 100мл;255;Рекитт Бенкизер;Аптека №7;г. Москва, ул. Садовая, 7\r\n"
      "Цитрамон П таб. №10;30;Фармстандарт;Аптека №7;г. Москва, ул. Садовая, 7\r\n"
      "Эналаприл таб. 10мг №20;61;KRKA;Аптека №7;г. Москва, ул. Садовая, 7\r\n";
  EXPECT_EQ(test::ReadFile(h.out() + "7.csv"), Utf8ToCp1251(expected7));  // ANSI, CR LF after the last line
  std::string log = h.Log();
  EXPECT_NE(log.find("    Выгрузка минимальной цены по товару\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Выгрузка данных завершена успешно : " + h.out() + "3.csv\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Аптека 7.  Выгружено записей :  7\r\n"), std::string::npos);
  EXPECT_EQ(h.Status(k2Gis), "Выполнено");
}

// [2Gis_CLIENTS] takes department numbers, one per line. Departments 3 and 4 both belong to
// pharmacy 7, so 3.csv must not appear.
TEST(Export2Gis, DiscountPricesAndDepartmentFilter) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[2Gis]\nOUTPATH=" + h.out() + "\n[2Gis_CLIENTS]\n3\n4\n");
  EXPECT_EQ(h.Run(k2Gis), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"7.csv"});
  std::string csv = test::ReadAnsiFile(h.out() + "7.csv");
  // The leading CR LF ties the match to the start of a line, so the name has to be the first field
  // of its record.
  EXPECT_NE(csv.find("\r\nАспирин таб. 500мг №10;84;Байер;"), std::string::npos);
  EXPECT_NE(csv.find("\r\nКапли д\\глаз 10мл;142,5;"), std::string::npos);  // decimal comma, no trailing zero
  EXPECT_NE(csv.find("\r\nЙод р-р спирт. 5% 25мл;;Тульская ФФ;"), std::string::npos);  // no discount price
  EXPECT_NE(h.Log().find("    Выгрузка минимальной цены со скидкой по товару\r\n"), std::string::npos);
}

// Department 5 belongs to node 0. No other node follows it here, so nothing triggers the drop seen
// in the first test and its rows are written when the data ends.
TEST(Export2Gis, ALoneNodeZeroIsWrittenAtTheEnd) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[2Gis]\nOUTPATH=" + h.out() + "\n[2Gis_CLIENTS]\n5\n");
  EXPECT_EQ(h.Run(k2Gis), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"0.csv"});
}

TEST(Export2Gis, Errors) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  const std::string with_path = "[2Gis]\nOUTPATH=" + out.path() + "\n";
  struct Case { std::string settings; std::string result_start; };
  const Case cases[] = {
      {with_path + "[2Gis_CLIENTS]\n999\n", "Ошибка выгрузки данных в \"2Gis\" Нет данных для выгрузки"},
      {"[2Gis_CLIENTS]\n1\n", "Ошибка выгрузки данных в \"2Gis\" Ошибка копирования файла "},  // no output folder
      {with_path + "[2Gis_CLIENTS]\n1;delete\n",
       "Ошибка выгрузки данных в \"2Gis\" Недопустимое значение параметра 2Gis_CLIENTS : \"1;delete\""},
  };
  for (const auto& c : cases) {
    ExportHarness h;
    h.Settings(c.settings);
    std::string result = h.Run(k2Gis);
    // rfind with position 0 can match only at the start, so this tests a prefix; the rest of the
    // message may vary.
    EXPECT_EQ(result.rfind(c.result_start, 0), 0u) << c.settings << " gave " << result;
    EXPECT_EQ(h.Status(k2Gis).rfind(c.result_start, 0), 0u);
    EXPECT_NE(h.Log().find(c.result_start), std::string::npos);
  }
}

TEST(Export2Gis, DeliveryByFtp) {
  if (!test::FixtureAvailable()) return;
  test::FtpServer server;
  ExportHarness h;
  h.Settings("[2Gis]\nOUTPATH=FTP\nHost=127.0.0.1\nPort=" + std::to_string(server.port()) + "\nUser=" + test::FtpServer::kUser +
             "\nPass=" + test::FtpServer::kPassword + "\nRemoteDir=\\gis\\\n");
  ForceFolder(server.root() + "gis");
  EXPECT_EQ(h.Run(k2Gis), "");
  EXPECT_EQ(test::FolderFiles(server.root() + "gis"), (std::vector<std::string>{"3.csv", "7.csv"}));
  // The local copy is still in TmpDir after the upload, which allows a byte for byte comparison
  // with what the server received.
  EXPECT_EQ(test::ReadFile(server.root() + "gis/3.csv"),
            test::ReadFile(h.form().TmpDir + "3.csv"));
  EXPECT_NE(h.Log().find("Выгрузка данных завершена успешно : FTP : 7.csv"), std::string::npos);
  // The password is part of the settings, but it must not reach the log.
  EXPECT_EQ(h.Log().find(test::FtpServer::kPassword), std::string::npos);
}
