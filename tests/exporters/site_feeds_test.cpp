// Ближайшая аптека (three UTF-8 files) and SITECSV (the site catalogue) end
// to end against the fixture database.
#include <gtest/gtest.h>

#include "core/files.h"
#include "exporters/pharmacy_db.h"
#include "exporters/result_cases.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"
#include "support/ftp_server.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {

constexpr int kSiteCsv = 7;
constexpr int kNearApt = 44;

const std::string kBom = "\xEF\xBB\xBF";

// The CR LF lines of a UTF-8 file after its byte-order mark.
std::vector<std::string> Utf8Lines(const std::string& path) {
  const std::string bytes = test::ReadFile(path);
  EXPECT_EQ(bytes.substr(0, 3), kBom) << path;
  return test::CrLfLines(bytes.substr(3));
}

const std::string kNearAptClients =
    "[NearApt_CLIENTS]\n"
    "30003#ООО Здоровье#Аптека №3#ул. Ленина, 3#9:00-21:00#+7 000 000-00-03##0=1,2\n"
    "30007#ООО Здоровье#Аптека №7; Садовая#ул. Садовая, 7#круглосуточно#+7 000 000-00-07#+7 000 000-00-70#1=3,4\n";

}  // namespace

TEST(ExportNearApt, PharmaciesProductsAndStock) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // Product 7 carries property 70, which the chain keeps out of its exports.
  h.Settings("[NearApt]\nOUTPATH=" + h.out() + "\n" + kNearAptClients, "ExcludeProps=70\n");
  EXPECT_EQ(h.Run(kNearApt), "");
  EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"count.csv", "pharmacies.csv", "products.csv"}));

  // A ";" typed in a name becomes a blank; "#" separates the columns.
  EXPECT_EQ(test::ReadFile(h.out() + "pharmacies.csv"),
            kBom +
                "pharmacy_id;title_org;title;address;workingHours;phone;phone_online;online\r\n"
                "30003;ООО Здоровье;Аптека №3;ул. Ленина, 3;9:00-21:00;+7 000 000-00-03;;0\r\n"
                "30007;ООО Здоровье;Аптека №7  Садовая;ул. Садовая, 7;круглосуточно;+7 000 000-00-07;"
                "+7 000 000-00-70;1\r\n");
  // Every product once, sorted as text; product 8 has no EGK code.
  EXPECT_EQ(test::ReadFile(h.out() + "products.csv"),
            kBom +
                "id_product;title;code_egk;producer;country;online\r\n"
                "1;Аспирин таб. 500мг №10;1001;Байер;Германия;0\r\n"
                "10;Нафтизин капли наз. 0,1% 15мл;1010;ОАО \"Татхимфарм\";Россия;0\r\n"
                "11;Цитрамон П таб. №10;1011;Фармстандарт;Россия;0\r\n"
                "2;Нурофен, детский сусп. 100мл;1002;Рекитт Бенкизер;Великобритания;0\r\n"
                "3;Витамин \"C\" драже №50;1003;Валента «Фарм»;Россия;0\r\n"
                "4;Капли д\\глаз 10мл;1004;ОАО \"Татхимфарм\";Россия;0\r\n"
                "5;Эналаприл таб. 10мг №20;1005;KRKA;Словения;0\r\n"
                "6;Парацетамол таб. 500мг №10;1006;Фармстандарт;Россия;0\r\n"
                "8;Бинт стерильный 7м х 14см;;Навтекс;Россия;0\r\n"
                "9;Йод р-р спирт. 5% 25мл;1009;Тульская ФФ;Россия;0\r\n");
  // One line per pharmacy, product and price, in query order.
  const auto count = Utf8Lines(h.out() + "count.csv");
  ASSERT_FALSE(count.empty());
  EXPECT_EQ(count[0], "pharmacy_id;id_product;count;price;price_online");
  EXPECT_EQ(count.size(), 18u);
  for (const char* line : {"30003;2;4;250,5;250,5", "30003;3;12;45;45", "30003;3;8;44;44", "30003;6;10;120;120",
                           "30003;8;7;35;35", "30007;2;2;260;260", "30007;2;1;255;255", "30007;11;8;30;30"})
    EXPECT_TRUE(test::HasLine(count, line)) << line;

  const std::string log = h.Log();
  EXPECT_NE(log.find(" Отделы :  1,2,3,4\r\n"), std::string::npos);
  const size_t pharmacies = log.find("завершена успешно : " + h.out() + "pharmacies.csv\r\n");
  const size_t products = log.find("завершена успешно : " + h.out() + "products.csv\r\n");
  const size_t stock = log.find("завершена успешно : " + h.out() + "count.csv\r\n");
  const size_t total = log.find("  выгружено записей :  17\r\n");
  EXPECT_TRUE(pharmacies < products && products < stock && stock < total && total != std::string::npos) << log;
}

TEST(ExportNearApt, DeliveryByFtp) {
  if (!test::FixtureAvailable()) return;
  test::FtpServer server;
  ExportHarness h;
  h.Settings("[NearApt]\nOUTPATH=FTP\nHost=127.0.0.1\nPort=" + std::to_string(server.port()) + "\nUser=" +
             test::FtpServer::kUser + "\nPass=" + test::FtpServer::kPassword + "\nRemoteDir=\\feed\\\n" +
             kNearAptClients);
  ForceFolder(server.root() + "feed");
  EXPECT_EQ(h.Run(kNearApt), "");
  EXPECT_EQ(test::FolderFiles(server.root() + "feed"),
            (std::vector<std::string>{"count.csv", "pharmacies.csv", "products.csv"}));
  EXPECT_EQ(test::ReadFile(server.root() + "feed/products.csv"), test::ReadFile(h.form().TmpDir + "products.csv"));
  EXPECT_EQ(h.Log().find(test::FtpServer::kPassword), std::string::npos);
}

TEST(ExportNearApt, EmptyResults) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  const std::string path = "[NearApt]\nOUTPATH=" + out.path() + "\n";
  struct Case {
    std::string settings, result;
  };
  const Case cases[] = {
      // A pharmacy without stock: logged, nothing written, no error.
      {path + "[NearApt_CLIENTS]\n1#a#b#c#d#e#f#0=6\n", ""},
      // No pharmacy: the server refuses the empty department list.
      {path, "Ошибка выгрузки данных в \"Ближайшая аптека\" "},
      {path + "[NearApt_CLIENTS]\n1#a#b#c#d#e#f#0=6 or 1=1\n",
       "Ошибка выгрузки данных в \"Ближайшая аптека\" Недопустимое значение параметра NearApt_CLIENTS : \"6 or 1=1\". "
       "Ожидается список целых чисел через запятую"},
  };
  for (const auto& c : cases) {
    ExportHarness h;
    h.Settings(c.settings);
    const std::string result = h.Run(kNearApt);
    EXPECT_EQ(result.substr(0, c.result.size()), c.result) << c.settings;
    if (c.result.empty()) {
      EXPECT_EQ(result, "");
      EXPECT_NE(h.Log().find("  Нет данных для выгрузки  \r\n"), std::string::npos);
    }
    EXPECT_TRUE(test::FolderFiles(out.path()).empty()) << c.settings;
  }
}

TEST(ExportSiteCsv, PriceListAndSiteGoods) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // Site goods: property 30 (products 1, 2, 3; product 1 is in the price
  // list anyway). Pictures: property 21. Capsules (kind 6) are left out.
  h.Settings("[SITECSV]\nOUTPATH=" + h.out() +
                 "\nOUTFNAME=site.csv\nИД_СВОЙСТВА_САЙТ=30\nИД_СВОЙСТВА_КАРТИНКА=21\nВИДТОВАРА_ИСКЛ=6\n",
             "PRICEPROPID=50\n");
  EXPECT_EQ(h.Run(kSiteCsv), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"site.csv"});
  const auto lines = Utf8Lines(h.out() + "site.csv");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "IE_XML_ID;IE_NAME;IP_PROP7;CATEGORY;IP_PROP8;IC_GROUP0;CR_PRICE_1_RUB;VALUTE;IMAGE;");
  // Ordered by the kind, descending: tablets, suspension, dragée.
  EXPECT_EQ(test::Sorted({lines[1], lines[2], lines[3]}),
            test::Sorted({
                "1;\"Аспирин таб. 500мг №10\";1;\"Лекарственные средства\";\"Байер\";\"Таблетки\";95;\"RUB\";"
                "\"aspirin.jpg\";",
                // The special price 99.90 replaces the price-list price.
                "6;\"Парацетамол таб. 500мг №10\";6;\"Лекарственные средства\";\"Фармстандарт\";\"Таблетки\";99.9;"
                "\"RUB\";;",
                "14;\"Кагоцел таб. 12мг №10\";14;\"Лекарственные средства\";\"Фармстандарт\";\"Таблетки\";140;"
                "\"RUB\";;",
            }));
  // A site good outside the price list costs what its latest lot costs.
  EXPECT_EQ(lines[4],
            "2;\"Нурофен; детский сусп. 100мл\";2;\"Лекарственные средства\";\"Рекитт Бенкизер\";\"Суспензия\";260;"
            "\"RUB\";;");
  // Double quotes are taken out of quoted values.
  EXPECT_EQ(lines[5].rfind("3;\"Витамин C драже №50\";3;\"Лекарственные средства\";\"Валента «Фарм»\";\"Драже\";", 0),
            0u)
      << lines[5];
  EXPECT_NE(h.Log().find("  выгружено записей :  5\r\n"), std::string::npos);
}

TEST(ExportSiteCsv, RowsWithoutPriceAndBlankValues) {
  if (!test::FixtureAvailable()) return;
  test::PharmacyDb db;
  db.AddBasics("1");
  db.Execute("insert into VENDOR (VENDOR_ID, VENDOR_NAME, COUNTRY_ID) values (2, '   ', 1)");
  db.Execute("insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (20, 'На сайт', 1)");
  db.Execute("insert into PLIST (PLID, SUPPLIER_ID, PLDATE) values (1, 1, '2024-03-01')");
  // Product 1: on the price list, blank vendor. Product 2: a site good
  // that was never received, so it has no price at all.
  db.Execute("insert into MEDICINE (MED_ID, MED_NAME, VENDOR_ID, COUNTRY_ID, KIND_ID) values (1, 'Бинт', 2, 1, 1)");
  db.Execute("insert into MEDICINE (MED_ID, MED_NAME, VENDOR_ID, COUNTRY_ID, KIND_ID) values (2, 'Вата', 1, 1, 1)");
  db.Execute("insert into CLI_PRICE (PLID, MED_ID, RPRICE, PLQTTY) values (1, 1, 12.30, 5)");
  db.Execute("insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (2, 20, 1)");

  ExportHarness h;
  h.Settings("[SITECSV]\nOUTPATH=" + h.out() + "\nOUTFNAME=site.csv\nИД_СВОЙСТВА_САЙТ=20\n");
  EXPECT_EQ(h.Run(kSiteCsv), "");
  EXPECT_EQ(Utf8Lines(h.out() + "site.csv"),
            (std::vector<std::string>{"IE_XML_ID;IE_NAME;IP_PROP7;CATEGORY;IP_PROP8;IC_GROUP0;CR_PRICE_1_RUB;VALUTE;IMAGE;",
                                      "1;\"Бинт\";1;;;\"Таблетки\";12.3;\"RUB\";;"}));
  // The row left out still counts.
  EXPECT_NE(h.Log().find("  выгружено записей :  2\r\n"), std::string::npos);
}

TEST(ExportSiteCsv, Errors) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  const std::string path = "[SITECSV]\nOUTPATH=" + out.path() + "\nOUTFNAME=site.csv\n";
  const std::string prefix = "Ошибка выгрузки данных в \"SITECSV\" ";
  const std::string special = "PRICEPROPID=50\n";
  test::ExpectResultsWithoutFiles(kSiteCsv, out.path(), {
      {"[SITECSV]\nOUTFNAME=site.csv\n", prefix + "Не задан путь выгрузки для ИС \"SITECSV\" ", special},
      // Tablets and capsules left out: the price list has nothing else.
      {path + "ВИДТОВАРА_ИСКЛ=1,6\n", prefix + "Нет данных для выгрузки  ", special},
      {path + "ВИДТОВАРА_ИСКЛ=1;6\n",
       prefix + "Недопустимое значение параметра ВИДТОВАРА_ИСКЛ : \"1;6\". Ожидается список целых чисел через запятую", special},
      // The site property is one id: it is a parameter of the query.
      {path + "ИД_СВОЙСТВА_САЙТ=20,30\n",
       prefix + "Недопустимое значение параметра ИД_СВОЙСТВА_САЙТ : \"20,30\". Ожидается число", special},
  });
}
