// The target table is collected from the records in the exporters' files:
// what the operator sees must keep its order however the files are linked,
// and every declared target must be whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/targets.h"
#include "exporters/registry.h"

using namespace qen;

namespace {

// The codes of the given indexes, keeping only those listed in known (a
// target added later may stand anywhere between them).
std::vector<std::string> KnownCodes(const std::vector<int>& indexes, const std::vector<std::string>& known) {
  std::vector<std::string> codes;
  for (int i : indexes)
    for (const auto& k : known)
      if (k == TargetCode(i)) codes.push_back(k);
  return codes;
}

std::vector<int> AllIndexes() {
  std::vector<int> all;
  for (int i = 0; i < TargetCount(); ++i) all.push_back(i);
  return all;
}

}  // namespace

// The order of the settings reading, the log, the scheduler and -status;
// and the two menu blocks.
TEST(TargetTable, OrderOfTargetsAndMenuBlocks) {
  const std::vector<std::string> by_index = {
      "AM",         "PL",        "LMDBF",    "IL",        "LP",         "MDV",      "WEBAPT",        "SITECSV",
      "PharmInfo",  "TZCSV",     "SM",       "LMSST",     "MPRICE",     "2Gis",     "InetClt",       "RusApteka",
      "LekarstvaPlus", "APTEKARSK", "VEKPHARMA", "AptekiSU", "PharmIndex", "RosPharm", "CFI",         "LekVApteke",
      "ProTabletky", "PoAptekam", "MedYar",   "ePharma2",  "ZNAHAR",     "LekMosCSV", "Standart",     "S009",
      "GVInfo",     "TSS003",    "LecOnLine", "AnalitNet", "AMMY",       "APT_RU",   "APT_PEOPLE",    "PRA",
      "MYAPT",      "MYAPTEXP",  "PriceVA",  "VLek",      "NearApt"};
  EXPECT_EQ(KnownCodes(AllIndexes(), by_index), by_index);

  std::vector<std::string> block_a, block_b;
  for (int i : {0, 1, 2, 11, 3, 4, 5, 10, 15, 16, 19, 20, 21, 22, 23, 24, 25, 26, 28, 29, 31, 33, 34, 35, 36, 37, 38, 39,
                42, 43, 44})
    block_a.push_back(by_index[static_cast<size_t>(i)]);
  for (int i : {30, 12, 32, 13, 14, 8, 6, 7, 9, 17, 18, 27, 40, 41}) block_b.push_back(by_index[static_cast<size_t>(i)]);
  EXPECT_EQ(KnownCodes(MenuBlockTargets(MenuBlock::A), block_a), block_a);
  EXPECT_EQ(KnownCodes(MenuBlockTargets(MenuBlock::B), block_b), block_b);
}

TEST(TargetTable, EveryTargetIsWholeAndInOneMenuBlock) {
  std::vector<int> in_menu(static_cast<size_t>(TargetCount()), 0);
  for (MenuBlock block : {MenuBlock::A, MenuBlock::B})
    for (int i : MenuBlockTargets(block)) ++in_menu[static_cast<size_t>(i)];
  for (int i = 0; i < TargetCount(); ++i) {
    const TargetInfo& t = Target(i);
    EXPECT_EQ(t.index, i);
    EXPECT_NE(FindExporter(i), nullptr) << t.code;
    EXPECT_EQ(in_menu[static_cast<size_t>(i)], 1) << t.code;
    EXPECT_EQ(t.clients == ClientListKind::None, std::string(t.clients_name).empty()) << t.code;
  }
}

// A list name follows from the code unless the record names another one.
TEST(TargetTable, ClientListNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PL", "PL_Clients"}, {"2Gis", "ToGIS_Clients"}, {"LMDBF", "LM_Clients"}, {"TZCSV", ""}};
  for (const auto& [code, name] : cases) EXPECT_EQ(Target(FindTargetByCode(code)).clients_name, name) << code;
}
