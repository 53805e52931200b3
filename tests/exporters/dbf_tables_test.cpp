// ПоАптекам (two tables in one archive), ФармИндекс (one table with
// preorder goods) and ТСС003 (a packed table per client) end to end against
// the fixture database; the tables are read back with python3-dbfread.
#include <gtest/gtest.h>

#include "core/format.h"
#include "exporters/result_cases.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {

constexpr int kPharmIndex = 20;
constexpr int kPoAptekam = 25;
constexpr int kTss003 = 33;

// The records of a DBF table in code page 866, one line each, the values
// joined with "|" as Python writes them (None for a blank field).
std::vector<std::string> DbfRows(const std::string& path) {
  test::TempDir dir;
  test::WriteFile(dir / "rows.py",
                  "import sys, dbfread\n"
                  "for r in dbfread.DBF(sys.argv[1], encoding='cp866', char_decode_errors='strict'):\n"
                  "    print('|'.join(str(v) for v in r.values()), end='\\r\\n')\n");
  std::string out;
  EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + (dir / "rows.py") + " '" + path + "'", &out), 0) << out;
  return test::CrLfLines(out);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

}  // namespace

TEST(ExportPoAptekam, PharmacyAndStockTablesInOneArchive) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[PoAptekam]\nOUTPATH=" + h.out() +
                 "\n[PoAptekam_CLIENTS]\n"
                 "3#1,2=9:00-21:00#+7 000 000-00-03#Иванова#A3\n"
                 // No phone: the run of "#" collapses and the words move forward.
                 "7#3,4=круглосуточно##Петров#A7\n"
                 // Switched off.
                 "/0#5=8:00-20:00#+7 000 000-00-00#Сидоров#Z0\n",
             "PRICEPROPID=50\n");
  EXPECT_EQ(h.Run(kPoAptekam), "");
  // Named after the organisation: PRED_ID 3, NODE_ID 7.
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"30007.zip"});
  test::TempDir unpacked;
  EXPECT_EQ(test::Sorted(test::CrLfLines(
                ReplaceAll(test::UnzipMembers(h.out() + "30007.zip", unpacked.path()), "\n", "\r\n"))),
            (std::vector<std::string>{"AptData.DBF", "Pharma.DBF"}));

  // CODE|NAME|ADRESS|TIME|PHONE|ZAV|DTLASTCHEK
  EXPECT_EQ(DbfRows(unpacked / "Pharma.DBF"),
            (std::vector<std::string>{
                "A3|Аптека №3|г. Москва, ул. Ленина, 3|9:00-21:00|+7 000 000-00-03|Иванова|06.03.2024 10:00:00",
                "|Аптека №7|г. Москва, ул. Садовая, 7|круглосуточно|Петров|A7|07.03.2024 8:00:00",
            }));

  // PHARMA|CODE|NAME|MAKER|PRICE|KOLVO|CODEBAR|CODESIA|CODEPROTEK|CODEKATREN|PRICEPROMO|PROMO
  const auto stock = DbfRows(unpacked / "AptData.DBF");
  for (const char* row : {
           // 2.5 packs are written as 3; the catalogue codes as text.
           "A3|1|Аспирин таб. 500мг №10|Байер|100.0|3|4008500001010|40001|30001|530001|None|",
           // The special price replaces the retail price.
           "A3|6|Парацетамол таб. 500мг №10|Фармстандарт|99.9|10|4603456000066||||None|",
           // Packs of two departments of the node add up.
           // «» are not in code page 866.
           "A3|3|Витамин \"C\" драже №50|Валента ?Фарм?|44.0|20|4602565000033|40003|||None|",
           // The second pharmacy has no code of its own (its words moved forward).
           "|4|Капли д\\глаз 10мл|ОАО \"Татхимфарм\"|150.0|3|4601234000044||||None|",
       })
    EXPECT_TRUE(test::HasLine(stock, row)) << row << "\nin:\n" << Lines(stock);
  EXPECT_EQ(stock.size(), 14u);

  const std::string log = h.Log();
  EXPECT_NE(log.find(" Выгружено записей Аптек :  2\r\n"), std::string::npos);
  const size_t departments = log.find(" Отделы : 1,2,3,4\r\n");
  const size_t count = log.find(" Выгружено записей :  14\r\n");
  const size_t delivered = log.find("завершена успешно : " + h.out() + "30007.zip\r\n");
  EXPECT_TRUE(departments < count && count < delivered && delivered != std::string::npos) << log;
}

TEST(ExportPoAptekam, Errors) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  const std::string path = "[PoAptekam]\nOUTPATH=" + out.path() + "\n";
  const std::string prefix = "Ошибка выгрузки данных в \"ПоАптекам\" ";
  test::ExpectResultsWithoutFiles(kPoAptekam, out.path(), {
      {"[PoAptekam_CLIENTS]\n3#1=a#b#c#d\n", prefix + "Не задан путь выгрузки для ИС ПоАптекам"},
      {path, prefix + "Не задан ни один отдел выгрузки для ИС ПоАптекам"},
      {path + "[PoAptekam_CLIENTS]\n/3#1=a#b#c#d\n", prefix + "Не заданы отделы выгрузки"},
      // Node 12 has no department among the listed ones.
      {path + "[PoAptekam_CLIENTS]\n3#1=a#b#c#d\n12#2=a#b#c#d\n", prefix + "Узел не найден : 12"},
      // The pharmacy table is written, but without stock nothing goes out.
      {path + "[PoAptekam_CLIENTS]\n7#6=a#b#c#d\n", prefix + "Нет данных для выгрузки  "},
      {path + "[PoAptekam_CLIENTS]\n3#1)--=a#b#c#d\n",
       prefix + "Недопустимое значение параметра PoAptekam_CLIENTS : \"1)--\". Ожидается список целых чисел через запятую"},
  });
}

TEST(ExportPharmIndex, StockAndPreorderGoods) {
  if (!test::FixtureAvailable()) return;
  // DRUG_ID|ORG_ID|PRICE|DEPT_NUM|QTTY|DFTYPE_ID|PRCTYPE_ID, quantities
  // doubled by K_QNT 2.
  const std::vector<std::string> stock = {
      "1001|None|90.0|0.0|5.0|0|0",         // 2.5 packs, 10% discount
      "1002|None|250.5|0.0|8.0|0|0",
      "1003|None|44.0|0.0|40.0|0|0",        // two departments
      "1005|None|60.0|0.0|12.0|0|0",
      "1006|None|99.9|0.0|20.0|0|0",        // special price
      "1007|None|123456.78|0.0|2.0|0|0",
      "1010|None|55.0|0.0|10.0|0|0",        // expires this month: ">=" keeps it
  };
  const std::vector<std::string> preorder = {
      "1001|None|95.0|0.0|10.0|0|0",   // in stock, no special price: offered as well
      "1013|None|250.0|0.0|4.0|0|0",   // sold out; special price
      "1014|None|140.0|0.0|4.0|0|0",   // never stocked
  };
  struct Case {
    std::string preorder_settings;
    bool with_preorder;
  };
  for (const Case& c : {Case{"[PZAK]\nDEF_PZAK_QNT=1\n[PZAK_QNT]\n100=5\n500=2\n", true}, Case{"", false}}) {
    ExportHarness h;
    h.Settings("[PharmIndex]\nOUTPATH=" + h.out() + "\nOUTFNAME=pi.dbf\n[PharmIndex_CLIENTS]\n1\n2\n" + c.preorder_settings,
               "PRICEPROPID=50\nK_QNT=2\n");
    EXPECT_EQ(h.Run(kPharmIndex), "") << c.preorder_settings;
    EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"pi.dbf"});
    std::vector<std::string> expected = stock;
    if (c.with_preorder) expected.insert(expected.end(), preorder.begin(), preorder.end());
    EXPECT_EQ(test::Sorted(DbfRows(h.out() + "pi.dbf")), test::Sorted(expected)) << c.preorder_settings;
    EXPECT_NE(h.Log().find(" Выгружено записей :  " + std::to_string(expected.size()) + "\r\n"), std::string::npos);
  }
}

TEST(ExportTss003, PackedTablePerClient) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[TSS003]\nOUTPATH=" + h.out() + "\n[TSS003_CLIENTS]\nt12=1,2\nnone=6\nt3=3\n");
  EXPECT_EQ(h.Run(kTss003), "");
  EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"t12.zip", "t3.zip"}));
  test::TempDir unpacked;
  EXPECT_EQ(test::UnzipMembers(h.out() + "t3.zip", unpacked.path()), "t3.dbf\n");
  // NAME|CENA|KOLVO|DATEGDN; no expiry cut-off, whole packs only.
  const auto rows = test::Sorted(DbfRows(unpacked / "t3.dbf"));
  EXPECT_EQ(rows.size(), 7u);
  for (const char* row : {"Аспирин таб. 500мг №10|105.0|3|2035-12-31", "Капли д\\глаз 10мл|150.0|3|2035-06-30",
                          "Цитрамон П таб. №10|30.0|8|None", "Нурофен; детский сусп. 100мл|260.0|2|2035-09-30"})
    EXPECT_TRUE(test::HasLine(rows, row)) << row;
  EXPECT_EQ(test::UnzipMembers(h.out() + "t12.zip", unpacked.path()), "t12.dbf\n");
  const auto rows12 = DbfRows(unpacked / "t12.dbf");
  EXPECT_EQ(rows12.size(), 11u);
  // The 128-character name is cut at the field's 60.
  EXPECT_TRUE(test::HasLine(rows12,
                            "Комплекс витаминно-минеральный ?Супер Мульти Форте? для взро|123456.78|1|2035-12-31"))
      << Lines(rows12);

  const std::string log = h.Log();
  const size_t start = log.find(" Выгрузка для : t12.dbf\r\n");
  const size_t count = log.find("   Выгружено записей :  11\r\n");
  const size_t delivered = log.find("завершена успешно : " + h.out() + "t12.zip\r\n");
  EXPECT_TRUE(start < count && count < delivered && delivered != std::string::npos) << log;
  EXPECT_LT(log.find(" Выгрузка для : none.dbf\r\n"), log.find("    Нет данных для выгрузки  \r\n"));
  EXPECT_NE(log.find("   Всего  выгружено записей :  18\r\n"), std::string::npos);
}
