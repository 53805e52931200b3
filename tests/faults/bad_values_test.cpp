// One bad value in the data or the settings does not stop a chain's feed:
// a lot without a retail price, a client list longer than the database
// takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exporters/pharmacy_db.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {

constexpr int kS009 = 31;
constexpr int kRusApteka = 15;

// The record lines of a 009 file (after the byte-order mark and the five
// lines of the key block).
std::vector<std::string> S009Records(const std::string& file) {
  std::vector<std::string> lines = test::CrLfLines(test::ReadFile(file).substr(3));
  return lines.size() > 5 ? std::vector<std::string>(lines.begin() + 5, lines.end()) : std::vector<std::string>{};
}

// Comma-separated department ids 1..n.
std::string IdList(int n) {
  std::string list;
  for (int i = 1; i <= n; ++i) list += (i > 1 ? "," : "") + std::to_string(i);
  return list;
}

}  // namespace

// A lot with a zero retail price between two priced ones, in the first of
// two clients: its record carries sk=0.00, the log names the product, the
// other records are as always and the second client gets its file.
TEST(FaultS009ZeroPrice, RecordWithoutDiscountShareAndTheRunGoesOn) {
  if (!test::FixtureAvailable()) return;
  test::PharmacyDb db;
  db.AddBasics("1,2");
  const char* products[][3] = {{"1", "Аспирин", "100"}, {"2", "Подарок", "0"}, {"3", "Йод", "21"}};
  for (const auto& [id, name, price] : products) {
    db.Execute(std::string("insert into MEDICINE (MED_ID, MED_NAME, VENDOR_ID, COUNTRY_ID, KIND_ID) values (") + id +
               ", '" + name + "', 1, 1, 1)");
    db.Execute(std::string("insert into ITEMS (IID, MED_ID, PART_ID, DIVISOR, RPRICE) values (") + id + ", " + id +
               ", 1, 1, " + price + ")");
  }
  db.Execute("insert into STOCK (IID, DEP_ID, MED_ID, QTTY) values (1, 1, 1, 3)");
  db.Execute("insert into STOCK (IID, DEP_ID, MED_ID, QTTY) values (2, 1, 2, 1)");
  db.Execute("insert into STOCK (IID, DEP_ID, MED_ID, QTTY) values (3, 1, 3, 2)");
  db.Execute("insert into STOCK (IID, DEP_ID, MED_ID, QTTY) values (3, 2, 3, 5)");

  ExportHarness h;
  h.Settings("[S009]\nOUTPATH=" + h.out() + "\nСКИДКА=Скидка\n[S009_CLIENTS]\nA#K1=1\nB#K2=2\n");
  EXPECT_EQ(h.Run(kS009), "");
  const std::string tail = "##dp=01.03.24##kl=Поставщик##k=";
  EXPECT_EQ(S009Records(h.out() + "A.TXT"),
            (std::vector<std::string>{
                "cd=1##n=Аспирин##i=Завод" + tail + "3##c=100##skd=Скидка##cs=100.00##sk=0.00",
                "cd=2##n=Подарок##i=Завод" + tail + "1##c=0##skd=Скидка##cs=0.00##sk=0.00",
                "cd=3##n=Йод##i=Завод" + tail + "2##c=21##skd=Скидка##cs=21.00##sk=0.00",
            }));
  EXPECT_EQ(S009Records(h.out() + "B.TXT"),
            std::vector<std::string>{"cd=3##n=Йод##i=Завод" + tail + "5##c=21##skd=Скидка##cs=21.00##sk=0.00"});
  EXPECT_NE(h.Log().find("Нулевая розничная цена у товара 2 \"Подарок\""), std::string::npos) << h.Log();
  EXPECT_EQ(h.Status(kS009), "Выполнено");
}

// The database takes at most 1500 values in one IN list: a longer list is
// refused, naming the setting, before any query; the program's own handling
// of a list of 100,000 values stays linear (a quadratic one took minutes).
TEST(FaultLongClientList, RefusedBeforeAnyQuery) {
  if (!test::FixtureAvailable()) return;
  struct Case {
    std::string clients;
    std::string result;
  } cases[] = {
      {IdList(1500), ""},
      {IdList(1501), "Ошибка выгрузки данных в \"RusApteka\" Слишком много значений в параметре RusApteka_CLIENTS : "
                     "1501 (база данных принимает не больше 1500 в одном списке)"},
      {IdList(100000), "Ошибка выгрузки данных в \"RusApteka\" Слишком много значений в параметре "
                       "RusApteka_CLIENTS : 100000 (база данных принимает не больше 1500 в одном списке)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clients.size());
    ExportHarness h;
    h.Settings("[RusApteka]\nOUTPATH=" + h.out() + "\nOUTFNAME=r.csv\n[RusApteka_CLIENTS]\n" + c.clients + "\n");
    EXPECT_EQ(h.Run(kRusApteka), c.result);
  }
}
