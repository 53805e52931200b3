// Знахарь (a JSON document per client, packed) and QENWEB (the preorder
// price list as XML) end to end against the fixture database.
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/format.h"
#include "exporters/pharmacy_db.h"
#include "exporters/result_cases.h"
#include "exporters/text_files_support.h"
#include "formats/json_text.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {

constexpr int kWebApt = 6;
constexpr int kZnahar = 28;

// Runs a Python snippet with the file as sys.argv[1]; fails the test when
// Python does.
std::string Python(const std::string& code, const std::string& file) {
  test::TempDir dir;
  test::WriteFile(dir / "check.py", code);
  std::string out;
  EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + (dir / "check.py") + " '" + file + "'", &out), 0) << out;
  return out;
}

// The items of a Знахарь document as Python's json module reads them, one
// line each: egk|name|quantity|price|manufacturer|country|validDate.
std::vector<std::string> JsonItems(const std::string& file) {
  return test::CrLfLines(
      Python("import json, sys\n"
             "doc = json.load(open(sys.argv[1], encoding='utf-8-sig'))\n"
             "assert list(doc) == ['data']\n"
             "for d in doc['data']:\n"
             "    assert list(d) == ['egk', 'name', 'quantity', 'price', 'manufacturer', 'country', 'validDate']\n"
             "    print('|'.join(str(d[k]) for k in d), end='\\r\\n')\n",
             file));
}

}  // namespace

TEST(ExportZnahar, OneDocumentPerClient) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[ZNAHAR]\nOUTPATH=" + h.out() + "\n[ZNAHAR_CLIENTS]\napt4=4\nempty=6\napt31=3,1\n", "PRICEPROPID=50\n");
  EXPECT_EQ(h.Run(kZnahar), "");
  // A client without stock gets no archive and stops nobody.
  EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"apt31.zip", "apt4.zip"}));

  test::TempDir unpacked;
  EXPECT_EQ(test::UnzipMembers(h.out() + "apt4.zip", unpacked.path()), "apt4.json\n");
  EXPECT_EQ(test::ReadFile(unpacked / "apt4.json"),
            "\xEF\xBB\xBF"
            "{\"data\": [\r\n"
            "{\r\n"
            "\"egk\": 1002,\r\n"
            "\"name\": \"Нурофен; детский сусп. 100мл\",\r\n"
            "\"quantity\": 1,\r\n"
            "\"price\": 255.00,\r\n"
            "\"manufacturer\": \"Рекитт Бенкизер\",\r\n"
            "\"country\": \"Великобритания\",\r\n"
            "\"validDate\": \"30.09.2035\"\r\n"
            "},\r\n"
            "{\r\n"
            "\"egk\": 1005,\r\n"
            "\"name\": \"Эналаприл таб. 10мг №20\",\r\n"
            "\"quantity\": 2,\r\n"
            "\"price\": 62.00,\r\n"
            "\"manufacturer\": \"KRKA\",\r\n"
            "\"country\": \"Словения\",\r\n"
            "\"validDate\": \"31.05.2035\"\r\n"
            "}\r\n"
            "]}\r\n");

  EXPECT_EQ(test::UnzipMembers(h.out() + "apt31.zip", unpacked.path()), "apt31.json\n");
  const auto items = JsonItems(unpacked / "apt31.json");
  for (const char* item : {
           // Lots of one expiry date are summed; the discount price of dep 3 is the lowest.
           "1001|Аспирин таб. 500мг №10|5|84.0|Байер|Германия|31.12.2035",
           // Half a pack truncates to 0.
           "1001|Аспирин таб. 500мг №10|0|99.0|Байер|Германия|30.06.2036",
           // The query turns "д\" into "для " and double quotes into "`".
           "1004|Капли для глаз 10мл|3|142.5|ОАО `Татхимфарм`|Россия|30.06.2035",
           "1003|Витамин `C` драже №50|12|45.0|Валента «Фарм»|Россия|31.03.2035",
           // The special price wins over the retail price.
           "1006|Парацетамол таб. 500мг №10|10|99.9|Фармстандарт|Россия|31.08.2035",
           // No expiry date: day zero.
           "1011|Цитрамон П таб. №10|8|30.0|Фармстандарт|Россия|30.12.1899",
       }) {
    EXPECT_TRUE(test::HasLine(items, item)) << item;
  }
  // Expired lots (P9 in dep 1, P10 this month) are cut off.
  EXPECT_EQ(items.size(), 12u);
  const std::string json = test::ReadFile(unpacked / "apt31.json");
  EXPECT_NE(json.find("\"price\": 99.90,\r\n"), std::string::npos);
  EXPECT_NE(json.find("\"price\": 123456.78,\r\n"), std::string::npos);

  const std::string log = h.Log();
  const size_t dep4 = log.find(" Отделы :  4\r\n");
  const size_t delivered4 = log.find(" Выгрузка данных завершена успешно : " + h.out() + "apt4.zip\r\n");
  const size_t count4 = log.find("  выгружено записей :  2\r\n");
  EXPECT_TRUE(dep4 < delivered4 && delivered4 < count4 && count4 != std::string::npos) << log;
  EXPECT_NE(log.find(" Отделы :  6\r\n"), std::string::npos);
  EXPECT_NE(log.find("  Нет данных для выгрузки  \r\n"), std::string::npos);
  EXPECT_NE(log.find("  выгружено записей :  12\r\n"), std::string::npos);
}

TEST(ExportZnahar, EscapesWhatJsonRequires) {
  EXPECT_EQ(JsonEscape("Аспирин «Форте» 5% `/`"), "Аспирин «Форте» 5% `/`");
  EXPECT_EQ(JsonEscape("a\\b\"c"), "a\\\\b\\\"c");
  EXPECT_EQ(JsonEscape(std::string("\t\n\r\b\f\x01\x1f", 7)), "\\t\\n\\r\\b\\f\\u0001\\u001f");

  if (!test::FixtureAvailable()) return;
  // A name with a backslash that the query does not replace, a tab and a
  // control character, and a country with a double quote.
  test::PharmacyDb db;
  db.AddBasics("1");
  db.Execute("insert into COUNTRY (COUNTRY_ID, COUNTRY_NAME) values (2, 'Кот-д\"Ивуар')");
  db.Execute(
      "insert into MEDICINE (MED_ID, MED_NAME, VENDOR_ID, COUNTRY_ID, KIND_ID) "
      "values (1, 'Мазь 1\\2' || ascii_char(9) || 'туба' || ascii_char(1), 1, 2, 1)");
  db.Execute("insert into EXT_MED_MULTI (MED_ID, CODETYPE, EXT_CODE) values (1, -2, 501)");
  db.Execute("insert into ITEMS (IID, MED_ID, PART_ID, RPRICE, VALID_DATE) values (1, 1, 1, 12.5, '2035-01-31')");
  db.Execute("insert into STOCK (IID, DEP_ID, MED_ID, QTTY) values (1, 1, 1, 3)");

  ExportHarness h;
  h.Settings("[ZNAHAR]\nOUTPATH=" + h.out() + "\n[ZNAHAR_CLIENTS]\ndoc=1\n");
  EXPECT_EQ(h.Run(kZnahar), "");
  test::TempDir unpacked;
  EXPECT_EQ(test::UnzipMembers(h.out() + "doc.zip", unpacked.path()), "doc.json\n");
  const std::string json = test::ReadFile(unpacked / "doc.json");
  EXPECT_NE(json.find("\"name\": \"Мазь 1\\\\2\\tтуба\\u0001\",\r\n"), std::string::npos) << json;
  EXPECT_NE(json.find("\"country\": \"Кот-д\\\"Ивуар\",\r\n"), std::string::npos) << json;
  EXPECT_EQ(Python("import json, sys\n"
                   "d = json.load(open(sys.argv[1], encoding='utf-8-sig'))['data'][0]\n"
                   "print(d['name'] == 'Мазь 1\\\\2\\tтуба\\x01', d['country'] == 'Кот-д\"Ивуар', d['price'])\n",
                   unpacked / "doc.json"),
            "True True 12.5\n");
}

TEST(ExportZnahar, Errors) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  const std::string path = "[ZNAHAR]\nOUTPATH=" + out.path() + "\n";
  const std::string prefix = "Ошибка выгрузки данных в \"Знахарь\" ";
  test::ExpectResultsWithoutFiles(kZnahar, out.path(), {
      {"[ZNAHAR_CLIENTS]\na=1\n", prefix + "Не задан путь выгрузки для ИС Знахарь"},
      // Price by expiry on for all targets needs its rules, whatever this target says.
      {path + "СКИДКА_ПО_СРОКУ_ГОДНОСТИ=НЕТ\n[ZNAHAR_CLIENTS]\na=1\n", prefix + "Не заданы условия по сроку годности ",
       "DISC_FITDATE=1\n"},
      // A bad entry stops the run before the good one before it is exported.
      {path + "[ZNAHAR_CLIENTS]\ngood=1\n../up=3\n",
       prefix + "Недопустимое имя файла в параметре ZNAHAR_CLIENTS : \"../up\""},
      {path + "[ZNAHAR_CLIENTS]\ngood=1\nbad=3) or (1=1\n",
       prefix + "Недопустимое значение параметра ZNAHAR_CLIENTS : \"3) or (1=1\". Ожидается список целых чисел через запятую"},
      // No client at all: nothing to do, and that is no error.
      {path, ""},
  });
}

TEST(ExportWebApt, PreorderPriceListDocument) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[WEBAPT]\nOUTPATH=" + h.out() + "\nOUTFNAME=price.xml\n[PZAK]\nDEF_PZAK_QNT=1\n[PZAK_QNT]\n100=5\n500=2\n",
             "PRICEPROPID=50\nK_QNT=2\n");
  EXPECT_EQ(h.Run(kWebApt), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"price.xml"});
  const std::string file = h.out() + "price.xml";
  std::string lint;
  EXPECT_EQ(test::RunCommand("xmllint --noout '" + file + "'", &lint), 0) << lint;

  const std::string bytes = test::ReadFile(file);
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<STOCK STOCK_DATE=\"", 0), 0u) << bytes;
  EXPECT_NE(bytes.find(Utf8ToCp1251("MED_NAME=\"Аспирин таб. 500мг №10\"")), std::string::npos);

  // Attribute order as written, and the values of every ST element:
  // MED_ID RPRICE QTTY and the always empty IID DPRICE NDS GTD.
  const std::string elements = Python(
      "import sys, xml.etree.ElementTree as ET\n"
      "root = ET.parse(sys.argv[1]).getroot()\n"
      "print(root.tag, list(root.attrib), root.get('ALL_STOCK'))\n"
      "order = set()\n"
      "for st in root:\n"
      "    order.add(' '.join(st.attrib))\n"
      "    print(st.tag, st.get('MED_ID'), st.get('RPRICE'), st.get('QTTY'), st.get('COUNTRY_NAME'),\n"
      "          st.get('VALID_DATE'), st.get('IS_NARC'), st.get('REGION_CODE'),\n"
      "          repr(st.get('IID') + st.get('DPRICE') + st.get('NDS') + st.get('GTD')))\n"
      "print(*order, sep='\\n')\n",
      file);
  const auto lines = test::Sorted(test::CrLfLines(ReplaceAll(elements, "\n", "\r\n")));
  EXPECT_EQ(lines, test::Sorted({
                       "STOCK ['STOCK_DATE', 'ALL_STOCK'] 1",
                       // 95.00 is below 100: 5 packs, times K_QNT.
                       "ST 1 95 10 Германия 30.06.2035 0 77 ''",
                       // The special price 99.90 replaces the price 115.00.
                       "ST 6 99,9 4 Россия 30.06.2035 0 77 ''",
                       "ST 13 250 4 Россия 31.03.2035 0 77 ''",
                       "ST 14 140 4 Россия 31.01.2035 1 77 ''",
                       "IID MED_ID MED_NAME VENDOR_NAME COUNTRY_NAME KIND_ID KIND_NAME VBARCODE RPRICE DPRICE QTTY "
                       "PREPAY_ENABLE INTER_ID INTER_NAME PHARM_ID PHARM_NAME IS_NARC TK_ID TK_NAME TKR_ID TKR_NAME "
                       "ANALOG_ID VALID_DATE NDS GTD REGION_CODE",
                   }))
      << elements;
  // Ordered by the country, descending.
  EXPECT_LT(bytes.find("MED_ID=\"14\""), bytes.find("MED_ID=\"1\""));
  EXPECT_NE(h.Log().find("  выгружено записей :  4\r\n"), std::string::npos);
}

TEST(ExportWebApt, Errors) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  const std::string path = "[WEBAPT]\nOUTPATH=" + out.path() + "\nOUTFNAME=price.xml\n";
  const std::string prefix = "Ошибка выгрузки данных в \"QENWEB п/л предзаказа\" ";
  test::ExpectResultsWithoutFiles(kWebApt, out.path(), {
      // The default preorder quantity is -1.
      {path, prefix + "  Выгрузка прайс-листа Предзаказа отключена : DEF_PZAK_QNT = -1 \r"},
      // 0 switches preorder off as well: refused before the query, which
      // would have no quantity expression.
      {path + "[PZAK]\nDEF_PZAK_QNT=0\n", prefix + "  Выгрузка прайс-листа Предзаказа отключена : DEF_PZAK_QNT = 0 \r"},
      {"[PZAK]\nDEF_PZAK_QNT=1\n", prefix + "Не задан путь выгрузки для \"QENWEB п/л предзаказа\" \r"},
      // No supplier 99: an empty price list.
      {path + "[PZAK]\nDEF_PZAK_QNT=1\nUSE_SUPPLIER_LIST=ДА\n[PZAK_SUPPLIER]\n1=99\n", prefix + "Нет данных для выгрузки  \r"},
  });
}
