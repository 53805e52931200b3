// АптекаМос end to end against the fixture database: one DBF per
// organisation, read back with python3-dbfread.
#include <gtest/gtest.h>

#include <algorithm>

#include "exporters/run_cases.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {

// The target's number for Run and Status; its settings stand in [AM] and its groups in
// [AM_CLIENTS], one line per file as organisation=departments.
constexpr int kAM = 0;
const std::string kWarningHead = "   ВНИМАНИЕ!\r\n   При выгрузке данных есть ошибки :";
// When an error ends the run, the result is this prefix, the message, a lone carriage return and
// then any warnings collected before it.
const std::string kErrorPrefix = "Ошибка выгрузки данных в \"АптекаМос\" ";
// First line of a dump, the table's fields in order. Their widths 6+6+13+1+11 make 37, plus the
// deletion flag 38 bytes per record, which TableBytes counts on.
const std::string kFieldLine = "DRUG_ID:N6.0 ORG_ID:N6.0 PRICE:N13.2 PREORDER:N1.0 QTTY:N11.2\n";

// Records sorted by product code and preorder flag: the query orders by
// code only.
std::string DbfDump(const std::string& path) { return test::DbfDump(path, true); }

}  // namespace

// Two organisations, each with its own file; the price choice (discount,
// special, price after the expiry rules, retail), the expiry cut-off
// compared with ">=", preorder rows with both stock conditions, K_QNT.
TEST(ExportAptekaMos, TablesPerOrganisation) {
  if (!test::FixtureAvailable()) return;
  // A price below 100 gives 5 pieces, below 500 gives 2, otherwise 1: with K_QNT 10, code 1001 at
  // 95.0 shows 50.0 and 1013 at 280.0 shows 20.0. Keys placed after this text would fall into
  // [PZAK_QNT].
  const std::string preorder = "[PZAK]\nDEF_PZAK_QNT=1\n[PZAK_QNT]\n100=5\n500=2\n";
  // Expected rows read code|organisation|price|preorder flag|quantity. Under stock control 1001,
  // in stock at both organisations, loses its preorder rows, while 1006 keeps the one for 102,
  // which has no stock row of it.
  struct Case {
    const char* what;
    std::string sections;  // keys of [AM] besides OUTPATH, then further sections
    std::string params;
    std::string table101;  // 101.dbf, departments 1 and 2
    std::string table102;  // 102.dbf, department 3
  } cases[] = {
      {"discount, else special price, else price; this month's lot kept, last month's dropped",
       "[AM_CLIENTS]\n101=1,2\n102=3\n", "PRICEPROPID=50\n",
       "1001|101|90.0|0|2.5\n1002|101|250.5|0|4.0\n1003|101|44.0|0|20.0\n1005|101|60.0|0|6.0\n"
       "1006|101|99.9|0|10.0\n1007|101|123456.78|0|1.0\n1010|101|55.0|0|5.0\n",
       "1001|102|84.0|0|3.0\n1002|102|260.0|0|2.0\n1004|102|142.5|0|3.0\n1005|102|61.0|0|4.0\n"
       "1009|102|21.0|0|2.0\n1010|102|56.0|0|4.0\n1011|102|30.0|0|8.0\n"},
      {"price rules by expiry, cut-off 3 months (parameter 2), excluded property, code written 0102",
       "СКИДКА_ПО_СРОКУ_ГОДНОСТИ=ДА\n[AM_CLIENTS]\n101=1,2\n0102=3\n[DF_VALUE]\n3=10\n6=5\n",
       "PRICEPROPID=50\nDISC_FITDATE=1\nКОНТРОЛЬ_СРОКА_ГОДНОСТИ=3\nExcludeProps=70\n",
       "1001|101|90.0|0|2.5\n1002|101|250.5|0|4.0\n1003|101|44.0|0|20.0\n1005|101|60.0|0|6.0\n"
       "1006|101|99.9|0|10.0\n",
       "1001|102|84.0|0|3.0\n1002|102|260.0|0|2.0\n1004|102|142.5|0|3.0\n1009|102|21.0|0|2.0\n"
       "1010|102|46.2|0|4.0\n1011|102|30.0|0|8.0\n"},
      {"preorder: goods without a special price also when in stock; quantities times K_QNT",
       "[AM_CLIENTS]\n101=1,2\n102=3\n" + preorder, "PRICEPROPID=50\nK_QNT=10\n",
       "1001|101|90.0|0|25.0\n1001|101|95.0|1|50.0\n1002|101|250.5|0|40.0\n1003|101|44.0|0|200.0\n"
       "1005|101|60.0|0|60.0\n1006|101|99.9|0|100.0\n1007|101|123456.78|0|10.0\n1010|101|55.0|0|50.0\n"
       "1013|101|280.0|1|20.0\n1014|101|140.0|1|20.0\n",
       "1001|102|84.0|0|30.0\n1001|102|95.0|1|50.0\n1002|102|260.0|0|20.0\n1004|102|142.5|0|30.0\n"
       "1005|102|61.0|0|40.0\n1006|102|115.0|1|20.0\n1009|102|21.0|0|20.0\n1010|102|56.0|0|40.0\n"
       "1011|102|30.0|0|80.0\n1013|102|280.0|1|20.0\n1014|102|140.0|1|20.0\n"},
      {"preorder with stock control: nothing the departments hold; retail prices without discount",
       "ЦЕНА_БЕЗ_СКИДКИ=ДА\n[AM_CLIENTS]\n101=1,2\n102=3\n[PZAK_PARAMS]\nКонтрольТЗ=Да\n" + preorder,
       "PRICEPROPID=50\n",
       "1001|101|100.0|0|2.5\n1002|101|250.5|0|4.0\n1003|101|44.0|0|20.0\n1005|101|60.0|0|6.0\n"
       "1006|101|120.0|0|10.0\n1007|101|123456.78|0|1.0\n1010|101|55.0|0|5.0\n"
       "1013|101|280.0|1|2.0\n1014|101|140.0|1|2.0\n",
       "1001|102|105.0|0|3.0\n1002|102|260.0|0|2.0\n1004|102|150.0|0|3.0\n1005|102|61.0|0|4.0\n"
       "1006|102|115.0|1|2.0\n1009|102|21.0|0|2.0\n1010|102|56.0|0|4.0\n1011|102|30.0|0|8.0\n"
       "1013|102|280.0|1|2.0\n1014|102|140.0|1|2.0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExportHarness h;
    // c.sections starts right after OUTPATH, so its leading lines without a section header still
    // belong to [AM].
    h.Settings("[AM]\nOUTPATH=" + h.out() + "\n" + c.sections, c.params);
    EXPECT_EQ(h.Run(kAM), "");
    // The code written 0102 also has to give 102.dbf: the number counts, not its spelling.
    EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"101.dbf", "102.dbf"}));
    EXPECT_EQ(DbfDump(h.out() + "101.dbf"), kFieldLine + c.table101);
    EXPECT_EQ(DbfDump(h.out() + "102.dbf"), kFieldLine + c.table102);
    const std::string log = h.Log();
    // Table rows end with a newline and kFieldLine is not part of the string, so this counts
    // records: 7 in the first case.
    const size_t rows101 = std::count(c.table101.begin(), c.table101.end(), '\n');
    EXPECT_NE(log.find("  Отдел ИД = 1,2 выгружено записей :  " + std::to_string(rows101) + "\r\n"), std::string::npos);
    EXPECT_NE(log.find(" Выгрузка данных завершена успешно : " + h.out() + "102.dbf\r\n"), std::string::npos);
    // Both sides are yes or no: the log line has to appear with the setting and stay away without
    // it.
    EXPECT_EQ(log.find("Выгрузка цены без скидки") != std::string::npos,
              c.sections.find("ЦЕНА_БЕЗ_СКИДКИ") != std::string::npos);
    EXPECT_EQ(h.Status(kAM), "Выполнено");
  }
}

// The bytes of a table: dBASE III header, OEM text (none here), numbers
// right-aligned with exactly their decimals.
TEST(ExportAptekaMos, TableBytes) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[AM]\nOUTPATH=" + h.out() + "\n[AM_CLIENTS]\n7=4\n");
  ASSERT_EQ(h.Run(kAM), "");
  const std::string dbf = test::ReadFile(h.out() + "7.dbf");
  // Header 32, five field descriptors of 32 and one end byte make 193, then two records of 38 and
  // the end-of-file byte: 270. It is an ASSERT because the reads below rely on that length.
  ASSERT_EQ(dbf.size(), 32u + 5 * 32 + 1 + 2 * 38 + 1);
  EXPECT_EQ(dbf[0], '\x03');
  // Record count 2, low byte first. The explicit length 4 keeps the zero bytes, at which a plain
  // literal would end.
  EXPECT_EQ(dbf.substr(4, 4), std::string("\x02\0\0\0", 4));
  // Records start at 193. The leading blank of each means not deleted, and the fields follow
  // without separators in widths 6, 6, 13, 1 and 11.
  EXPECT_EQ(dbf.substr(193, 76), std::string(" ") + "  1002" + "     7" + "       255.00" + "0" + "       1.00" +
                                     " " + "  1005" + "     7" + "        62.00" + "0" + "       2.00");
  EXPECT_EQ(dbf.back(), '\x1A');
}

// Warn policy: a group without rows and a group whose table cannot be
// filled (an organisation code too wide for ORG_ID N(6,0)) are reported and
// the others delivered; errors that end the run keep the warnings so far.
TEST(ExportAptekaMos, WarningsAndErrors) {
  if (!test::FixtureAvailable()) return;
  const std::string no_data6 = "\rНет данных для выгрузки для отдела ИД = 6 для ИС \"АптекаМос\" ";
  // Groups run in the order of the settings, so files shows how far a run got. 1234567 has seven
  // digits for a six-digit field and is only warned about, so 104 still comes out; абв ends the
  // run, so 104 is missing there though 101 was delivered.
  struct Case {
    std::string settings;
    std::string result;
    std::vector<std::string> files;
    std::string params = "";
  } cases[] = {
      {"[AM_CLIENTS]\n101=1\n103=6\n1234567=3\n104=5\n",
       kWarningHead + no_data6 + "\r Отдел ИД = 3 : Ошибка  : Значение 1234567 не помещается в поле ORG_ID N(6,0) " +
           "таблицы 1234567.dbf",
       {"101.dbf", "104.dbf"}},
      {"[AM_CLIENTS]\n103=6\n101=1\nабв=3\n104=5\n",
       kErrorPrefix + "Не задан код организации для отдела абв\r" + kWarningHead + no_data6, {"101.dbf"}},
      {"[AM_CLIENTS]\n101=1\n102=3) or (1=1\n",
       kErrorPrefix + "Недопустимое значение параметра AM_CLIENTS : \"3) or (1=1\". Ожидается список целых чисел "
                      "через запятую\r",
       {"101.dbf"}},
      {"[AM_CLIENTS]\n101=\n", kErrorPrefix + "Недопустимое значение параметра AM_CLIENTS : \"\". Ожидается список "
                                              "целых чисел через запятую\r",
       {}},
      {"", kErrorPrefix + "Не задан ни один отдел выгрузки для ИС \"АптекаМос\" \r", {}},
      {"[AM_CLIENTS]\n101=1\n", kErrorPrefix + "Не заданы условия по сроку годности для ИС \"АптекаМос\" \r", {},
       "DISC_FITDATE=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ExportHarness h;
    h.Settings("[AM]\nOUTPATH=" + h.out() + "\n" + c.settings, c.params);
    EXPECT_EQ(h.Run(kAM), c.result);
    // An exact list: the table of a failed group must not be left in the output folder.
    EXPECT_EQ(test::FolderFiles(h.out()), c.files);
    EXPECT_NE(h.Log().find(c.result), std::string::npos);
  }
  // Outside the loop because the loop writes OUTPATH for each case, and this one needs it absent.
  ExportHarness h;
  h.Settings("[AM]\n[AM_CLIENTS]\n101=1\n");
  EXPECT_EQ(h.Run(kAM), kErrorPrefix + "Не задан путь выгрузки для ИС \"АптекаМос\" \r");
}
