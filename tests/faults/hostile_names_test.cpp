// Hostile names in the settings, for every target: whatever a file name,
// an entry name or a client code says, a run writes only into its output
// folder and the temporary folder (besides its log and the run results).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/targets.h"
#include "core/format.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {

namespace fs = std::filesystem;

// Where a target takes a name from its settings: keys of its own section
// (after OUTPATH) and further sections, "{h}" standing for the hostile name.
// names_file: a non-empty hostile name reaches a file or member name, so the
// run must refuse it.
struct Row {
  int t;
  const char* settings;
  bool names_file;
};

const Row kRows[] = {
    {0, "OUTFNAME={h}\n[AM_CLIENTS]\n101=1\n", false},  // files named after organisation ids
    {1, "OUTFNAME={h}\n[PL_CLIENTS]\n1\n", false},       // a path below the department folder
    {2, "OUTFNAME={h}\n[LMDBF_CLIENTS]\n1\n", false},
    {3, "OUTFNAME={h}\n[IL_CLIENTS]\n1\n", false},
    {4, "OUTFNAME={h}\n[LP_CLIENTS]\n1=501\n", false},
    {5, "OUTFNAME={h}\n[MDV_CLIENTS]\n1=77\n", false},
    {6, "OUTFNAME={h}\n[PZAK]\nDEF_PZAK_QNT=1\n", true},
    {7, "OUTFNAME={h}\n", true},
    {8, "OUTFNAME={h}\n", true},
    {9, "OUTFNAME={h}\n", false},
    {10, "OUTFNAME={h}\n[SM_CLIENTS]\n1=А1\n", true},
    {10, "OUTFNAME=sm.txt\n[SM_CLIENTS]\n1={h}\n3=А3\n", true},  // the label names the file
    {11, "OUTFNAME={h}\n[LMSST_CLIENTS]\n1\n", true},
    {12, "OUTFNAME={h}\n[MPRICE_CLIENTS]\n1\n", true},
    {12, "OUTFNAME={h}\nДЕЛИТЬ_ПО_ОТДЕЛАМ=ДА\n[MPRICE_CLIENTS]\n1\n", true},
    {13, "OUTFNAME={h}\n[2Gis_CLIENTS]\n1\n", false},
    {14, "OUTFNAME={h}\n[InetClt_CLIENTS]\n2\n", true},
    {15, "OUTFNAME={h}\n[RusApteka_CLIENTS]\n1\n", true},
    {16, "OUTFNAME={h}\n[LekarstvaPlus_CLIENTS]\n900=1\n", false},
    {17, "OUTFNAME={h}\n[APTEKARSK_CLIENTS]\n1\n", true},
    {18, "OUTFNAME={h}\n[VEKPHARMA_CLIENTS]\n1\n", true},
    {19, "OUTFNAME={h}\n[AptekiSU_CLIENTS]\n1\n", true},
    {20, "OUTFNAME={h}\n[PharmIndex_CLIENTS]\n1\n", true},
    {21, "[RosPharm_CLIENTS]\n{h}=1\n", true},
    {22, "OUTFNAME={h}\nЛогин=l\nПароль=p\n[CFI_CLIENTS]\n1\n", true},
    {23, "[LekVApteke_CLIENTS]\n1={h}\n", true},
    {24, "OUTFNAME={h}\n[ProTabletky_CLIENTS]\n3\n", true},
    {25, "OUTFNAME={h}\n[PoAptekam_CLIENTS]\n3#1=a#b#c#d\n", false},
    {26, "OUTFNAME={h}\n[MedYar_CLIENTS]\n1=A#B\n", true},
    {27, "OUTFNAME={h}\n[ePharma2_CLIENTS]\n4\n", true},
    {28, "[ZNAHAR_CLIENTS]\n{h}=1\n", true},
    {29, "OUTFNAME={h}\n[LekMosCSV_CLIENTS]\n1\n", false},  // files named after department groups
    {30, "[Standart_CLIENTS]\n{h}=3\n", true},
    {31, "[S009_CLIENTS]\n{h}#K=3\n", true},
    {32, "[GVInfo_CLIENTS]\n{h}=1,3\n", true},
    {33, "[TSS003_CLIENTS]\n{h}=1,2\n", true},
    {34, "[LecOnLine_CLIENTS]\n{h}=1,2\n", true},
    {35, "[AnalitNet_CLIENTS]\n{h}=1,2\n", true},
    {36, "OUTFNAME={h}\n[AMMY_CLIENTS]\n1\n", true},
    {37, "[APT_RU_CLIENTS]\n{h}=4\n", true},
    {38, "OUTFNAME={h}\n[APT_PEOPLE_CLIENTS]\n4\n", true},
    {39, "[PRA_CLIENTS]\n{h}#pw=1\n", true},
    {40, "OUTFNAME={h}\n[MYAPT_CLIENTS]\n1\n", false},
    {41, "OUTFNAME={h}\n[MYAPTEXP_CLIENTS]\n1\n", false},
    {42, "[PriceVA_CLIENTS]\n{h}=1,2\n", true},
    {43, "[VLek_CLIENTS]\n{h}=1\n", true},
    {44, "OUTFNAME={h}\n[NearApt_CLIENTS]\n30003#ООО#А#ул.#9-21#+7##0=1,2\n", false},
};

// Every file below root with its size and time of change, and every
// folder (ending with "/"; a folder counts only by being there).
using Tree = std::map<std::string, std::pair<uintmax_t, fs::file_time_type>>;

void Snapshot(const std::string& root, Tree& tree) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (it->is_directory(ec)) tree[p.string() + "/"] = {};
    else tree[p.string()] = {it->file_size(ec), it->last_write_time(ec)};
  }
}

bool Below(const std::string& path, const std::string& folder) { return path.rfind(folder, 0) == 0; }

class FaultHostileNames : public ::testing::TestWithParam<Row> {};

TEST_P(FaultHostileNames, NothingWrittenOutsideItsFolders) {
  if (!test::FixtureAvailable()) return;
  const Row& row = GetParam();
  test::TempDir victim;  // stands for any folder of the machine
  const std::vector<std::string> hostile = {"../x",      "..\\x", victim.path() + "abs/x", "a/../../b",
                                            "../../../x", "\\..\\", ""};
  for (const std::string& h : hostile) {
    SCOPED_TRACE(TargetCode(row.t) + " with \"" + h + "\"");
    ExportHarness harness;
    const std::string data = harness.install().app_data() + "QEN/qenexport/";
    harness.Settings("[" + TargetCode(row.t) + "]\nOUTPATH=" + harness.out() + "\n" +
                     ReplaceAll(row.settings, "{h}", h));
    const std::vector<std::string> roots = {harness.install().dir(), harness.install().app_data(), harness.out(),
                                            victim.path()};
    Tree before, after;
    for (const auto& r : roots) Snapshot(r, before);
    const std::string result = harness.Run(row.t);
    for (const auto& r : roots) Snapshot(r, after);

    for (const auto& [path, state] : after) {
      // The journal of deliveries is the program's own, in the data folder.
      if (Below(path, harness.out()) || Below(path, data + "Tmp/") || Below(path, data + "Log/") ||
          Below(path, data + "journal") || path == harness.install().settings_file())
        continue;
      auto it = before.find(path);
      EXPECT_TRUE(it != before.end() && it->second == state) << "written outside: " << path << "\n" << result;
    }
    if (row.names_file && !h.empty()) {
      EXPECT_NE(result.find("Недопустимое имя файла"), std::string::npos) << result;
    }
  }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return TargetCode(info.param.t) + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(AllTargets, FaultHostileNames, ::testing::ValuesIn(kRows), RowName);

}  // namespace
