// The per-department DBF price lists end to end against the fixture
// database; tables are read back with python3-dbfread.
#include <gtest/gtest.h>

#include "core/format.h"
#include "exporters/run_cases.h"

using namespace qen;
using qen::test::ExportHarness;
using qen::test::DbfDump;
using qen::test::FolderFiles;

namespace {

constexpr int kInfoLek = 3, kLekMos = 2, kLekPrice = 4, kMDV = 5, kLekPlus = 16;
const std::string kWarningHead = "   ВНИМАНИЕ!\r\n   При выгрузке данных есть ошибки :";

// The outcome as recorded: one line, carriage returns as blanks.
std::string Recorded(const std::string& result) {
  if (result.empty()) return "Выполнено";
  std::string line;
  for (char c : result)
    if (c != '\n') line.push_back(c == '\r' ? ' ' : c);
  return Trim(line);
}

struct DbfCase {
  const char* what;
  int t;
  std::string settings;  // the target's sections without OUTPATH
  std::string params;
  std::string file;      // the one file delivered
  std::string table;     // its DbfDump
  std::string result;    // the result text
};

}  // namespace

// One table per member: field layout, value mapping, file naming, the
// department binding and the warning of a department without rows.
TEST(ExportDbfPerDepartment, TablesOfEveryMember) {
  if (!test::FixtureAvailable()) return;
  const DbfCase cases[] = {
      {"IL: quantities times K_QNT, excluded property, an empty department first", kInfoLek,
       "[IL_CLIENTS]\n6\n1\n", "K_QNT=2\nExcludeProps=70\n", "1.dbf",
       "DRUG_ID:N6.0 QTTY:N11.2 PRICE:N13.2 ORG_ID:N6.0\n"
       "1001|5.0|90.0|1\n1002|8.0|250.5|1\n1003|24.0|45.0|1\n1005|12.0|60.0|1\n1006|20.0|120.0|1\n",
       kWarningHead + "\rНет данных для выгрузки для отдела ИД = 6 для ИС \"ИнфоЛек\" "},
      {"LMDBF: the AptekaMos table with PREORDER left empty", kLekMos, "[LMDBF_CLIENTS]\n3\n", "", "3.dbf",
       "DRUG_ID:N6.0 ORG_ID:N6.0 PRICE:N13.2 PREORDER:N1.0 QTTY:N11.2\n"
       "1001|3|84.0|None|3.0\n1002|3|260.0|None|2.0\n1004|3|142.5|None|3.0\n1005|3|61.0|None|4.0\n"
       "1009|3|21.0|None|2.0\n1010|3|56.0|None|4.0\n1011|3|30.0|None|8.0\n",
       ""},
      {"LP: organisation code names the file, the special price wins", kLekPrice, "[LP_CLIENTS]\n1=501\n",
       "PRICEPROPID=50\nExcludeProps=70\n", "501.dbf",
       "DRUG_ID:N11.0 PRICE:N15.2 ORG_ID:N11.0\n"
       "1001|90.0|501\n1002|250.5|501\n1003|45.0|501\n1005|60.0|501\n1006|99.9|501\n",
       ""},
      {"MDV: its own catalogue, file ass<org>.dbf, DEPT_NUM 1", kMDV, "[MDV_CLIENTS]\n1=77\n", "", "ass77.dbf",
       "DRUG_ID:N6.0 QTTY:N11.2 PRICE:N11.2 ORG_ID:N4.0 DEPT_NUM:N2.0\n"
       "3001|2.5|90.0|77|1\n3002|4.0|250.5|77|1\n3003|12.0|45.0|77|1\n3005|6.0|60.0|77|1\n",
       ""},
      {"LekarstvaPlus: departments together, whole quantities rounded halves to even", kLekPlus,
       "[LekarstvaPlus_CLIENTS]\n900=1,2\n", "PRICEPROPID=50\n", "900.dbf",
       "USER_ID:N9.0 DRUG_ID:N9.0 PRICE:N9.2 QUANTITY:N9.0\n"
       "900|1001|90.0|2\n900|1002|250.5|4\n900|1003|44.0|20\n900|1005|60.0|6\n900|1006|120.0|10\n"
       "900|1007|123456.78|1\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExportHarness h;
    const std::string code = TargetCode(c.t);
    h.Settings("[" + code + "]\nOUTPATH=" + h.out() + "\n" + c.settings, c.params);
    EXPECT_EQ(h.Run(c.t), c.result);
    EXPECT_EQ(FolderFiles(h.out()), std::vector<std::string>{c.file});
    EXPECT_EQ(DbfDump(h.out() + c.file), c.table);
    EXPECT_EQ(h.Status(c.t), Recorded(c.result));
  }
}

TEST(ExportDbfPerDepartment, LogsCountAndDeliveryPerDepartment) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[LP]\nOUTPATH=" + h.out() + "\n[LP_CLIENTS]\n2=502\n3=503\n");
  EXPECT_EQ(h.Run(kLekPrice), "");
  EXPECT_EQ(FolderFiles(h.out()), (std::vector<std::string>{"502.dbf", "503.dbf"}));
  const std::string log = h.Log();
  const size_t count2 = log.find(" Отдел ИД = 2 выгружено записей :  1\r\n");
  const size_t copy2 = log.find(" Выгрузка данных завершена успешно : " + h.out() + "502.dbf\r\n");
  ASSERT_NE(count2, std::string::npos) << log;
  ASSERT_NE(copy2, std::string::npos) << log;
  EXPECT_LT(count2, copy2);
  EXPECT_NE(log.find(" Отдел ИД = 3 выгружено записей :  7\r\n"), std::string::npos);
}

// Preorder: the stock-state block keeps goods the department holds out of
// the preorder rows; price rules, the special price and the supplier list
// all reach the assembled text.
TEST(ExportDbfPerDepartment, PreorderWithPriceRulesAndSupplierList) {
  if (!test::FixtureAvailable()) return;
  const std::string preorder =
      "[DF_VALUE]\n3=10\n6=5\n[PZAK]\nDEF_PZAK_QNT=1\nUSE_SUPPLIER_LIST=ДА\n[PZAK_QNT]\n100=5\n500=2\n"
      "[PZAK_SUPPLIER]\n1=1\n";
  const DbfCase cases[] = {
      // 1005 and 1010 near expiry are priced by the rules; 1006, 1013 and
      // 1014 are preorder rows of supplier 1 (1006 and 1013 at their special
      // price); 1001 is in stock and is not offered again.
      {"IL", kInfoLek, "[IL_CLIENTS]\n3\n", "PRICEPROPID=50\nDISC_FITDATE=1\n", "3.dbf",
       "DRUG_ID:N6.0 QTTY:N11.2 PRICE:N13.2 ORG_ID:N6.0\n"
       "1001|3.0|84.0|3\n1002|2.0|260.0|3\n1004|3.0|142.5|3\n1005|4.0|56.55|3\n1006|2.0|99.9|3\n"
       "1009|2.0|21.0|3\n1010|4.0|46.2|3\n1011|8.0|30.0|3\n1013|2.0|250.0|3\n1014|2.0|150.0|3\n",
       ""},
      {"LP has no quantity column in either part", kLekPrice, "[LP_CLIENTS]\n2=502\n", "PRICEPROPID=50\n",
       "502.dbf",
       "DRUG_ID:N11.0 PRICE:N15.2 ORG_ID:N11.0\n"
       "1001|95.0|502\n1003|44.0|502\n1006|99.9|502\n1013|250.0|502\n1014|150.0|502\n",
       ""},
      // Without the stock-state block: goods without a special price are
      // offered, the others only when the department does not hold them.
      {"MDV", kMDV, "[MDV_CLIENTS]\n2=9\n", "PRICEPROPID=50\n", "ass9.dbf",
       "DRUG_ID:N6.0 QTTY:N11.2 PRICE:N11.2 ORG_ID:N4.0 DEPT_NUM:N2.0\n"
       "3001|5.0|95.0|9|1\n3003|8.0|44.0|9|1\n3013|2.0|250.0|9|1\n",
       ""},
      {"LekarstvaPlus switches to its preorder query", kLekPlus, "[LekarstvaPlus_CLIENTS]\n900=2,4\n", "",
       "900.dbf",
       "USER_ID:N9.0 DRUG_ID:N9.0 PRICE:N9.2 QUANTITY:N9.0\n"
       "900|1001|95.0|5\n900|1002|255.0|1\n900|1003|44.0|8\n900|1005|62.0|2\n900|1006|115.0|2\n"
       "900|1013|300.0|2\n900|1014|150.0|2\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExportHarness h;
    h.Settings("[" + TargetCode(c.t) + "]\nOUTPATH=" + h.out() + "\n" + c.settings + preorder, c.params);
    EXPECT_EQ(h.Run(c.t), c.result);
    EXPECT_EQ(DbfDump(h.out() + c.file), c.table);
  }
}

// A department without rows and a department whose table cannot be filled
// cost only themselves; the others are written and delivered.
TEST(ExportDbfPerDepartment, FailedDepartmentsBecomeWarnings) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[MDV]\nOUTPATH=" + h.out() + "\n[MDV_CLIENTS]\n6=1\n1=12345\n3=7\n");
  const std::string expected = kWarningHead +
                               "\rНет данных для выгрузки для отдела ИД = 6 для ИС \"МДВ\" "
                               "\r Отдел ИД = 1 : Ошибка  : Значение 12345 не помещается в поле ORG_ID N(4,0) "
                               "таблицы ass12345.dbf";
  EXPECT_EQ(h.Run(kMDV), expected);
  EXPECT_EQ(FolderFiles(h.out()), std::vector<std::string>{"ass7.dbf"});
  EXPECT_EQ(DbfDump(h.out() + "ass7.dbf"),
            "DRUG_ID:N6.0 QTTY:N11.2 PRICE:N11.2 ORG_ID:N4.0 DEPT_NUM:N2.0\n"
            "3001|3.0|84.0|7|1\n3002|2.0|260.0|7|1\n3005|4.0|61.0|7|1\n");
  EXPECT_EQ(h.Status(kMDV), Recorded(expected));
}

TEST(ExportDbfPerDepartment, ErrorsThatEndTheRun) {
  if (!test::FixtureAvailable()) return;
  test::CheckRunCases({
      {kInfoLek, "[IL_CLIENTS]\n1\n", "", "Ошибка выгрузки данных в \"ИнфоЛек\" Не задан путь выгрузки для ИС ИнфоЛек\r", {}},
      {kLekMos, "[LMDBF]\nOUTPATH=@OUT@\n", "",
       "Ошибка выгрузки данных в \"ЛекМос DBF\" Не задан ни один отдел выгрузки для ИС \"ЛекМос\" \r", {}},
      {kInfoLek, "[IL]\nOUTPATH=@OUT@\n[IL_CLIENTS]\n1\n", "DISC_FITDATE=1\n",
       "Ошибка выгрузки данных в \"ИнфоЛек\" Не заданы условия по сроку годности\r", {}},
      {kLekPlus, "[LekarstvaPlus]\nOUTPATH=@OUT@\n[LekarstvaPlus_CLIENTS]\nабв=1\n", "",
       "Ошибка выгрузки данных в \"Лекарства Плюс\" Не задан код организации для отдела абв\r", {}},
      {kLekPlus, "[LekarstvaPlus]\nOUTPATH=@OUT@\n[LekarstvaPlus_CLIENTS]\n900=1) or (1=1\n", "",
       "Ошибка выгрузки данных в \"Лекарства Плюс\" Недопустимое значение параметра LekarstvaPlus_CLIENTS : "
       "\"1) or (1=1\". Ожидается список целых чисел через запятую\r",
       {}},
      // Files of earlier lines stay delivered.
      {kLekPrice, "[LP]\nOUTPATH=@OUT@\n[LP_CLIENTS]\n2=502\n3=x\n", "",
       "Ошибка выгрузки данных в \"ЛекПрайс\" 'x' is not a valid integer value\r", {"502.dbf"}},
  });
}
