// ПоискЛекарств end to end against the fixture database: spravka.sst per
// department in the department's own folder, checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/codepage.h"
#include "core/files.h"
#include "exporters/pharmacy_db.h"
#include "exporters/text_files_support.h"
#include "exporters/registry.h"
#include "support/export_harness.h"
#include "support/recording_destination.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {

constexpr int kPL = 1;
const std::string kErrorPrefix = "Ошибка выгрузки данных в \"ПоискЛекарств\" ";
const std::string kEmpty11 = "; ; ; ; ; ; ; ; ; ; ; ";

// The department folders the export made in folder.
std::vector<std::string> Folders(const std::string& folder) {
  std::vector<std::string> folders;
  for (const char* name : {"1", "3", "6", "7"})
    if (DirectoryExists(folder + name)) folders.push_back(name);
  return folders;
}

// A written file split at its CR LF ends, with the time stamp of line 2
// checked and replaced by "@STAMP@". Fails when the last line has no CR LF.
std::string WithoutStamp(const std::string& bytes) {
  std::string text = Cp1251ToUtf8(bytes);
  EXPECT_TRUE(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
  static const std::regex stamp(R"(^\[HEADER\]\r\n\d\d\.\d\d\.\d{4} \d\d\.\d\d\.\d\d; ; ; ; \r\n)");
  EXPECT_TRUE(std::regex_search(text, stamp)) << text.substr(0, 60);
  return std::regex_replace(text, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d\.\d\d\.\d\d)"), "@STAMP@",
                            std::regex_constants::format_first_only);
}

std::string Row(const std::string& name, const std::string& vendor, const std::string& country,
                const std::string& price, const std::string& qtty) {
  return kEmpty11 + name + "; " + vendor + "; " + country + "; " + price + "; ; " + qtty + "; ; ; ; \r\n";
}

const std::string kHead = "[HEADER]\r\n@STAMP@; ; ; ; \r\n[BODY]\r\n";

}  // namespace

// Department 1: stock only, ordered by the highest sale price; prices with
// two decimals and a point, 2.5 packs rounded to 2 before K_QNT; the
// special price is for preorder rows only. Every department gets a folder
// of its own holding only the new file; nothing else in the output folder
// is touched.
TEST(ExportPoiskLek, FilePerDepartmentFolder) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[PL]\nOUTPATH=" + h.out() + "\nOUTFNAME=\\spravka.sst\n[PL_CLIENTS]\n1\n3\n", "PRICEPROPID=50\nK_QNT=2\n");
  ForceFolder(h.out() + "1/old");
  test::WriteFile(h.out() + "1/old/stale.sst", "x");
  test::WriteFile(h.out() + "1/spravka.sst", "old");
  test::WriteFile(h.out() + "keep.txt", "x");
  EXPECT_EQ(h.Run(kPL), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(test::FolderFiles(h.out() + "1/"), std::vector<std::string>{"spravka.sst"});
  EXPECT_FALSE(DirectoryExists(h.out() + "1/old"));
  EXPECT_EQ(test::FolderFiles(h.out() + "3/"), std::vector<std::string>{"spravka.sst"});
  EXPECT_EQ(WithoutStamp(test::ReadFile(h.out() + "1/spravka.sst")),
            kHead +
                Row("Комплекс витаминно-минеральный «Супер Мульти Форте» для взрослых и детей старше 12 лет, таблетки "
                    "шипучие со вкусом апельсина №20",
                    "Фармстандарт", "Россия", "123456.78", "2") +
                Row("Нурофен, детский сусп. 100мл", "Рекитт Бенкизер", "Великобритания", "250.50", "8") +
                Row("Парацетамол таб. 500мг №10", "Фармстандарт", "Россия", "120.00", "20") +
                Row("Аспирин таб. 500мг №10", "Байер", "Германия", "90.00", "4") +
                Row("Эналаприл таб. 10мг №20", "KRKA", "Словения", "60.00", "12") +
                Row("Витамин \"C\" драже №50", "Валента «Фарм»", "Россия", "45.00", "24") +
                Row("Бинт стерильный 7м х 14см", "Навтекс", "Россия", "35.00", "14"));
  const std::string log = h.Log();
  EXPECT_NE(log.find("  Отдел ИД = 1 выгружено записей :  7\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Выгрузка данных завершена успешно : " + h.out() + "1/spravka.sst\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Выгрузка данных завершена успешно : " + h.out() + "3/spravka.sst\r\n"), std::string::npos);
  EXPECT_EQ(h.Status(kPL), "Выполнено");
}

// Department 3 with preorder rows (special price when set, else the
// lowest supplier price; an excluded property also drops goods to order)
// and the price rules by expiry (values with six decimals).
TEST(ExportPoiskLek, PreorderAndPriceRules) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[PL]\nOUTPATH=" + h.out() + "\nOUTFNAME=/sub/price.sst\nСКИДКА_ПО_СРОКУ_ГОДНОСТИ=ДА\n[PL_CLIENTS]\n3\n"
             "[DF_VALUE]\n3=10\n6=5\n[PZAK]\nDEF_PZAK_QNT=1\n[PZAK_QNT]\n100=5\n500=2\n",
             "PRICEPROPID=50\nDISC_FITDATE=1\nExcludeProps=17\n");
  EXPECT_EQ(h.Run(kPL), "");
  EXPECT_EQ(WithoutStamp(test::ReadFile(h.out() + "3/sub/price.sst")),
            kHead + Row("Арбидол капс. 100мг №10 (на заказ)", "Фармстандарт", "Россия", "250.00", "2") +
                Row("Нурофен, детский сусп. 100мл", "Рекитт Бенкизер", "Великобритания", "260.00", "2") +
                Row("Капли д\\глаз 10мл", "ОАО \"Татхимфарм\"", "Россия", "142.50", "3") +
                Row("Парацетамол таб. 500мг №10 (на заказ)", "Фармстандарт", "Россия", "99.90", "2") +
                Row("Аспирин таб. 500мг №10", "Байер", "Германия", "84.00", "3") +
                Row("Эналаприл таб. 10мг №20", "KRKA", "Словения", "56.55", "4") +
                Row("Нафтизин капли наз. 0,1% 15мл", "ОАО \"Татхимфарм\"", "Россия", "46.20", "4") +
                Row("Цитрамон П таб. №10", "Фармстандарт", "Россия", "30.00", "8") +
                Row("Йод р-р спирт. 5% 25мл", "Тульская ФФ", "Россия", "21.00", "2"));
  EXPECT_NE(h.Log().find("    Режим пересчета по сроку годности ВКЛ\r\n"), std::string::npos);
}

// Departments without rows are warned about and the loop goes on; the
// settings that would make the department folder the output folder itself
// (or a folder outside it) are refused before anything is cleared.
TEST(ExportPoiskLek, WarningsAndRefusedSettings) {
  if (!test::FixtureAvailable()) return;
  const std::string bad_name = "Недопустимое имя файла выгрузки (OUTFNAME) для ИС \"ПоискЛекарств\" : \"";
  const std::string expected = "\". Ожидается путь файла внутри папки отдела, например \\spravka.sst\r";
  struct Case {
    std::string pl_keys;  // [PL] keys besides OUTPATH
    std::string clients;
    std::string result;
    std::vector<std::string> folders;  // department folders made
  } cases[] = {
      {"OUTFNAME=\\spravka.sst", "6\n1\n7\n",
       "   ВНИМАНИЕ!\r\n   При выгрузке данных есть ошибки :\rНет данных для выгрузки для отдела ИД = 6 для ИС "
       "\"ПоискЛекарств\" \rНет данных для выгрузки для отдела ИД = 7 для ИС \"ПоискЛекарств\" ",
       {"1"}},
      {"OUTFNAME=\\spravka.sst", "1\nпервый\n3\n", kErrorPrefix + "'первый' is not a valid integer value\r", {"1"}},
      {"", "1\n", kErrorPrefix + bad_name + expected, {}},
      {"OUTFNAME=spravka.sst", "1\n", kErrorPrefix + bad_name + "spravka.sst" + expected, {}},
      {"OUTFNAME=\\..\\spravka.sst", "1\n", kErrorPrefix + bad_name + "\\..\\spravka.sst" + expected, {}},
      {"OUTFNAME=/sub/./spravka.sst", "1\n", kErrorPrefix + bad_name + "/sub/./spravka.sst" + expected, {}},
      {"OUTFNAME=\\sub\\", "1\n", kErrorPrefix + bad_name + "\\sub\\" + expected, {}},
      {"OUTFNAME=\\spravka.sst", "", kErrorPrefix + "Не задан ни один отдел выгрузки для ИС \"ПоискЛекарств\" \r", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pl_keys + " / " + c.clients);
    ExportHarness h;
    h.Settings("[PL]\nOUTPATH=" + h.out() + "\n" + c.pl_keys + "\n[PL_CLIENTS]\n" + c.clients);
    test::WriteFile(h.out() + "keep.txt", "x");
    EXPECT_EQ(h.Run(kPL), c.result);
    EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(Folders(h.out()), c.folders);
  }
  ExportHarness h;
  h.Settings("[PL]\nOUTPATH=FTP\nOUTFNAME=\\spravka.sst\n[PL_CLIENTS]\n1\n");
  EXPECT_EQ(h.Run(kPL), kErrorPrefix +
                            "Выгрузка на FTP для ИС \"ПоискЛекарств\" не поддерживается : в OUTPATH укажите папку "
                            "выгрузки\r");
}

// Through the run's destination: each department's file replaces its
// folder's contents under "<department><OUTFNAME>", nothing else is
// written; a destination that fails ends the run with its error.
TEST(ExportPoiskLek, HandsEachDepartmentToTheDestination) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[PL]\nOUTPATH=" + h.out() + "\nOUTFNAME=\\sub\\price.sst\n[PL_CLIENTS]\n1\n3\n", "PRICEPROPID=50\n");
  std::vector<test::Delivered> delivered;
  ExportEnv env = h.form().Env();
  env.make_destination = test::RecordInto(delivered);
  EXPECT_EQ(FindExporter(kPL)(env), "");
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].where, "1/sub/price.sst");
  EXPECT_EQ(delivered[1].where, "3/sub/price.sst");
  for (const auto& d : delivered) {
    EXPECT_EQ(d.name, "spravka.sst");
    EXPECT_TRUE(d.replaced_folder);
    EXPECT_EQ(WithoutStamp(d.bytes).rfind(kHead, 0), 0u);
  }
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{});

  env.make_destination = test::RecordInto(delivered, "Нет места на диске");
  EXPECT_EQ(FindExporter(kPL)(env), kErrorPrefix + "Нет места на диске\r");
}

// A department with more rows than the service takes: the file holds the
// first 20000 rows in query order, and the log counts 20000.
TEST(ExportPoiskLek, RowCap) {
  if (!test::FixtureAvailable()) return;
  test::PharmacyDb db;
  db.AddBasics("1");
  db.Execute(
      "execute block as declare m integer = 1; begin "
      "while (m <= 20001) do begin "
      "insert into MEDICINE (MED_ID, MED_NAME, VENDOR_ID, COUNTRY_ID, KIND_ID) values (:m, 'Товар ' || :m, 1, 1, 1); "
      "insert into ITEMS (IID, MED_ID, PART_ID, DIVISOR, RPRICE, SALLPRICE, VALID_DATE) "
      "values (:m, :m, 1, 1, 10.5, :m, null); "
      "insert into STOCK (IID, DEP_ID, MED_ID, QTTY) values (:m, 1, :m, 1); "
      "m = m + 1; end end");
  ExportHarness h;
  h.Settings("[PL]\nOUTPATH=" + h.out() + "\nOUTFNAME=\\spravka.sst\n[PL_CLIENTS]\n1\n");
  EXPECT_EQ(h.Run(kPL), "");
  const std::string text = WithoutStamp(test::ReadFile(h.out() + "1/spravka.sst"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 20000);
  EXPECT_EQ(text.rfind(kHead + Row("Товар 20001", "Завод", "Россия", "10.50", "1"), 0), 0u);
  const std::string last = Row("Товар 2", "Завод", "Россия", "10.50", "1");
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  EXPECT_NE(h.Log().find("  Отдел ИД = 1 выгружено записей :  20000\r\n"), std::string::npos);
}
