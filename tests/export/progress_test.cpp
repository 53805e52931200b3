// What an export run tells of its progress: the text the tray's hint and a
// terminal show, and what the query layer, the department filter and the
// file writers report during a real run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/progress.h"
#include "support/export_harness.h"
#include "support/test_support.h"

using namespace qen;

TEST(RunProgressText, NameDepartmentFileAndRows) {
  struct Case {
    std::string department, file;
    int64_t rows;
    std::string text;
  };
  const Case cases[] = {
      {"", "", 0, "2Gis, 0 строк"},
      {"3", "", 12500, "2Gis, отдел 3, 12 500 строк"},
      {"3,4", "7.csv", 1, "2Gis, отделы 3,4, файл 7.csv, 1 строка"},
      {"1,2,3,4,5", "", 1234567, "2Gis, отделы 1,2,3,..., 1 234 567 строк"},
      {"", "a.dbf", 22, "2Gis, файл a.dbf, 22 строки"},
      {"", "", 11, "2Gis, 11 строк"},
      {"", "", 112, "2Gis, 112 строк"},
      {"", "", 101, "2Gis, 101 строка"},
  };
  for (const Case& c : cases) {
    ProgressSnapshot s{true, "2Gis", c.department, c.file, c.rows};
    EXPECT_EQ(ProgressText(s), c.text);
  }
}

TEST(RunProgressText, ARealRunReportsItsDepartmentsFilesAndRows) {
  if (!test::FixtureAvailable()) return;
  constexpr int k2Gis = 13;
  test::ExportHarness h;
  h.Settings("[2Gis]\nOUTPATH=" + h.out() + "\n[2Gis_CLIENTS]\n3\n4\n");
  RunProgress::Begin("earlier run");
  RunProgress::SetFile("/tmp/old.csv");
  ASSERT_EQ(h.Run(k2Gis), "");
  ProgressSnapshot s = RunProgress::Snapshot();
  EXPECT_FALSE(s.active);  // over, with its last values kept
  EXPECT_EQ(s.target, "2Gis");
  EXPECT_EQ(s.department, "3,4");
  EXPECT_EQ(s.file, "7.csv");
  // The rows the run's queries fetched: at least those it logged as written.
  int64_t written = 0;
  const std::string log = h.Log(), marker = "Выгружено записей :  ";
  for (size_t p = log.find(marker); p != std::string::npos; p = log.find(marker, p + 1))
    written += std::stoll(log.substr(p + marker.size()));
  EXPECT_GT(written, 0);
  EXPECT_GE(s.rows, written);
}

// Runs going on at the same time count their own rows and keep their own
// texts; a thread without a run of its own sees one of them.
TEST(RunProgressText, RunsAtTheSameTimeKeepTheirOwnCounts) {
  std::atomic<int> begun{0};
  std::atomic<bool> checked{false};
  std::vector<ProgressSnapshot> seen(2);
  auto run = [&](int k) {
    ProgressScope scope;
    RunProgress::Begin("run " + std::to_string(k));
    for (int i = 0; i < 1000 * (k + 1); ++i) RunProgress::AddRow();
    ++begun;
    while (begun < 2) std::this_thread::yield();
    seen[static_cast<size_t>(k)] = RunProgress::Snapshot();
    while (!checked) std::this_thread::yield();
    RunProgress::End();
  };
  std::thread a(run, 0), b(run, 1);
  while (begun < 2) std::this_thread::yield();
  const ProgressSnapshot outside = RunProgress::Snapshot();
  checked = true;
  a.join();
  b.join();
  EXPECT_EQ(seen[0].target, "run 0");
  EXPECT_EQ(seen[0].rows, 1000);
  EXPECT_EQ(seen[1].target, "run 1");
  EXPECT_EQ(seen[1].rows, 2000);
  EXPECT_TRUE(outside.active);
  EXPECT_TRUE(outside.target == "run 0" || outside.target == "run 1") << outside.target;
}
