// Мониторинг цен end to end: stock lines with monitoring code and supplier
// registration code, in one file or one file per department.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/codepage.h"
#include "core/format.h"
#include "exporters/pharmacy_db.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {
// The number by which h.Run addresses this export.
constexpr int kMPrice = 12;
// Opens each file, whether the export writes one file or one per department.
const std::string kHeader = "DrugID;Segment;Year;Month;Series;TotDrugQn;MnfPrice;PrcPrice;RtlPrice;Funds;VendorID;Remark;SrcOrg\r\n";

// ";1;<year>;<month>;" of the day of the run, as the database forms it;
// the run's own text decides between the start's month and today's.
std::string Period(const test::RunClock& clock, const std::string& file) {
  // The header holds no ";1;", so the first hit lies in the first record. From "7001;1;2024;03;"
  // the seven characters after it are "2024;03". If there is no hit, npos + 3 would wrap round to
  // 2 and pick up header text, hence the empty string.
  const size_t at = file.find(";1;");
  const std::string actual = at == std::string::npos ? "" : file.substr(at + 3, 7);
  const std::string period = clock.Either("yyyy;mm", actual);
  return ";1;" + period + ";";
}
}  // namespace

// With ДЕЛИТЬ_ПО_ОТДЕЛАМ=Да the department number goes before the extension, so mprice.csv becomes
// mprice_1.csv and so on. No departments are listed, so those with matching stock each get a file.
TEST(ExportMPrice, OneFilePerDepartment) {
  if (!test::FixtureAvailable()) return;
  const test::RunClock clock;
  ExportHarness h;
  h.Settings("[MPRICE]\nOUTPATH=" + h.out() + "\nOUTFNAME=mprice.csv\nДЕЛИТЬ_ПО_ОТДЕЛАМ=Да\n");
  EXPECT_EQ(h.Run(kMPrice), "");
  // Lots of the supplier without registration code (dep 1: the second
  // Аспирин lot, Парацетамол, Бинт) and goods without a monitoring code stay out.
  EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"mprice_1.csv", "mprice_2.csv", "mprice_3.csv",
                                                             "mprice_4.csv", "mprice_5.csv"}));
  // Read from the first file and used for department 4 as well, since both come from the same run.
  const std::string p = Period(clock, test::ReadFile(h.out() + "mprice_1.csv"));
  // Compared as raw code page 1251 bytes. The series is a quoted field, so the quote inside VC"301
  // is doubled, while the product name is written unquoted and keeps its quotes as they are. The
  // manufacturer and retail prices have two decimals, the supplier price four.
  EXPECT_EQ(test::ReadFile(h.out() + "mprice_1.csv"),
            Utf8ToCp1251(kHeader +
                         "7001" + p + "\"AS101\";2;60.00;77.0000;100.00;0.00;7701000001;;;;1;Аспирин таб. 500мг №10;\r\n"
                         "7002" + p + "\"NR201\";4;150.00;198.0000;250.50;0.00;7701000001;;;;2;Нурофен, детский сусп. 100мл;\r\n"
                         "7003" + p + "\"VC\"\"301\";12;25.00;33.0000;45.00;0.00;7703000003;;;;3;Витамин \"C\" драже №50;\r\n"
                         "7005" + p + "\"EN501\";6;50.00;52.8000;60.00;0.00;7701000001;;;;5;Эналаприл таб. 10мг №20;\r\n"));
  EXPECT_EQ(test::ReadAnsiFile(h.out() + "mprice_4.csv"),
            kHeader + "7002" + p + "\"NR203\";1;150.00;198.0000;255.00;0.00;7703000003;;;;2;Нурофен, детский сусп. 100мл;\r\n" +
                "7005" + p + "\"EN502\";2;50.00;52.8000;62.00;0.00;7703000003;;;;5;Эналаприл таб. 10мг №20;\r\n");
  const std::string log = h.Log();
  // The position is kept because department 4 also has two records: searching for the count from
  // here on ties it to department 5.
  const size_t dep5 = log.find("  Отдел :  5\r\n");
  EXPECT_NE(dep5, std::string::npos);  // the last department, written after the loop
  EXPECT_NE(log.find("  Выгружено записей :  2\r\n", dep5), std::string::npos);
  EXPECT_NE(log.find(" Выгрузка данных завершена успешно : " + h.out() + "mprice_5.csv\r\n"), std::string::npos);
}

// Without ДЕЛИТЬ_ПО_ОТДЕЛАМ the listed departments share one file under the plain name, with a
// single header.
TEST(ExportMPrice, OneFileForTheListedDepartments) {
  if (!test::FixtureAvailable()) return;
  const test::RunClock clock;
  ExportHarness h;
  h.Settings("[MPRICE]\nOUTPATH=" + h.out() + "\nOUTFNAME=mprice.csv\n[MPRICE_CLIENTS]\n3\n4\n");
  EXPECT_EQ(h.Run(kMPrice), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"mprice.csv"});
  const std::string csv = test::ReadAnsiFile(h.out() + "mprice.csv");
  // Six line ends are the header and five records, the same five the log reports below.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6);
  // The text must start with the header followed directly by a record of department 3, so no
  // second header or blank line may come between.
  EXPECT_EQ(csv.rfind(kHeader + "7001" + Period(clock, csv) + "\"AS103\";3;61.00;79.2000;105.00;0.00;7701000001;;;;1;", 0), 0u);
  EXPECT_NE(h.Log().find("  Отделы :  3,4\r\n"), std::string::npos);
  EXPECT_NE(h.Log().find("  Выгружено записей :  5\r\n"), std::string::npos);
}

// Packs are rounded with halves away from zero; no department list means
// every department, and a department 0 gets a file of its own.
TEST(ExportMPrice, QuantityRoundingAndDepartmentZero) {
  if (!test::FixtureAvailable()) return;
  // A database of its own, declared ahead of the harnesses so that it exists during both runs.
  test::PharmacyDb db;
  db.AddBasics("0,1");
  // units divided by divisor gives the number of packs in stock.
  struct Lot {
    int iid, dep, med, units, divisor;
    const char* series;
  };
  // Expected packs are 4, 3, 3 and 1. Rounding halves to even would turn 2.5 into 2 and 0.5 into
  // 0, and rounding in two steps would lift 3.49 to 3.5 and then to 4.
  const Lot lots[] = {
      {1, 0, 1, 35, 10, "D"},    // 3.5 packs
      {2, 1, 1, 25, 10, "A"},    // 2.5
      {3, 1, 2, 349, 100, "B"},  // 3.49
      {4, 1, 3, 1, 2, "C"},      // 0.5
  };
  for (int m = 1; m <= 3; ++m) {
    const std::string id = std::to_string(m);
    db.Execute("insert into MEDICINE (MED_ID, MED_NAME, VENDOR_ID, COUNTRY_ID, KIND_ID) values (" + id + ", 'Товар " +
               id + "', 1, 1, 1)");
    // The monitoring code, 701 to 703. A product without such a code is left out of the export, so
    // the rows are needed.
    db.Execute("insert into EXT_MED_MULTI (MED_ID, CODETYPE, EXT_CODE) values (" + id + ", -7, 70" + id + ")");
  }
  for (const Lot& l : lots) {
    const std::string iid = std::to_string(l.iid), med = std::to_string(l.med);
    db.Execute("insert into ITEMS (IID, MED_ID, PART_ID, DIVISOR, RPRICE, SALLPRICE, VPRICE, SERIA) values (" + iid +
               ", " + med + ", 1, " + std::to_string(l.divisor) + ", 10.5, 7.1234, null, '" + l.series + "')");
    db.Execute("insert into STOCK (IID, DEP_ID, MED_ID, QTTY) values (" + iid + ", " + std::to_string(l.dep) + ", " +
               med + ", " + std::to_string(l.units) + ")");
  }
  const test::RunClock clock;
  const std::string rest = ";0.00;7.1234;10.50;0.00;7700000001;;;;";  // a null manufacturer price is zero
  // The expected rows are built from the period, which is known only after a run, and serve both
  // the shared file and the separate ones.
  auto dep0 = [&](const std::string& p) { return "701" + p + "\"D\";4" + rest + "1;Товар 1;\r\n"; };
  auto dep1 = [&](const std::string& p) {
    return "701" + p + "\"A\";3" + rest + "1;Товар 1;\r\n" + "702" + p + "\"B\";3" + rest + "2;Товар 2;\r\n" + "703" +
           p + "\"C\";1" + rest + "3;Товар 3;\r\n";
  };
  {
    // The block gives the first run its own harness and output folder, so its m.csv cannot mix
    // with the files of the second run.
    ExportHarness h;
    h.Settings("[MPRICE]\nOUTPATH=" + h.out() + "\nOUTFNAME=m.csv\n");
    EXPECT_EQ(h.Run(kMPrice), "");
    const std::string m = test::ReadAnsiFile(h.out() + "m.csv");
    const std::string p = Period(clock, m);
    EXPECT_EQ(m, kHeader + dep0(p) + dep1(p));
    // With no list the log shows nothing after the colon, although departments 0 and 1 are both
    // exported.
    EXPECT_NE(h.Log().find("  Отделы :  \r\n"), std::string::npos);
  }
  ExportHarness h;
  // ДА in capitals works like the Да of the first test.
  h.Settings("[MPRICE]\nOUTPATH=" + h.out() + "\nOUTFNAME=m.csv\nДЕЛИТЬ_ПО_ОТДЕЛАМ=ДА\n");
  EXPECT_EQ(h.Run(kMPrice), "");
  const std::string m0 = test::ReadAnsiFile(h.out() + "m_0.csv");
  const std::string p = Period(clock, m0);
  EXPECT_EQ(m0, kHeader + dep0(p));
  EXPECT_EQ(test::ReadAnsiFile(h.out() + "m_1.csv"), kHeader + dep1(p));
}

TEST(ExportMPrice, Errors) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  const std::string prefix = "Ошибка выгрузки данных в \"Мониторинг цен\" ";
  struct Case {
    std::string settings;
    std::string result;  // exact, or the start of it when it ends with "..."
  };
  const Case cases[] = {
      {"[MPRICE]\nOUTPATH=" + out.path() + "\nOUTFNAME=m.csv\n[MPRICE_CLIENTS]\n999\n", prefix + "Нет данных для выгрузки"},
      {"[MPRICE]\nOUTPATH=" + out.path() + "\n[MPRICE_CLIENTS]\n1\n", prefix + "Невозможно создать файл выгрузки : @TMP@"},
      {"[MPRICE]\nOUTFNAME=m.csv\n", prefix + "Ошибка копирования файла ..."},  // no output folder
      {"[MPRICE]\nOUTPATH=" + out.path() + "\nOUTFNAME=m.csv\n[MPRICE_CLIENTS]\n1) or (1=1\n",
       prefix + "Недопустимое значение параметра MPRICE_CLIENTS : ..."},
  };
  for (const auto& c : cases) {
    ExportHarness h;
    h.Settings(c.settings);
    // Done inside the loop because the temporary folder belongs to the harness of the current
    // case.
    std::string expected = ReplaceAll(c.result, "@TMP@", h.form().TmpDir);
    std::string result = h.Run(kMPrice);
    // Three dots at the end mark a prefix: they are cut off and the result only has to start with
    // the rest. The size test comes first, since size() - 3 would wrap round for a shorter string.
    if (expected.size() > 3 && expected.substr(expected.size() - 3) == "...")
      EXPECT_EQ(result.rfind(expected.substr(0, expected.size() - 3), 0), 0u) << result;
    else
      EXPECT_EQ(result, expected);
  }
  // Three of the four cases share this folder as their OUTPATH, and none of them may leave a file
  // in it.
  EXPECT_TRUE(test::FolderFiles(out.path()).empty());
}
