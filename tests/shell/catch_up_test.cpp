// Catch-up of scheduled runs missed while the program was down or the
// computer slept, with the wall clock and the steady clock of the test.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/run_results.h"
#include "config/settings.h"
#include "config/targets.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"
#include "shell/catch_up.h"
#include "shell/main_form.h"
#include "shell/scheduler.h"
#include "shell_support.h"
#include "support/test_support.h"

using namespace qen;
using qen::test::Count;

namespace {

DateTime At(int y, int mo, int d, int h, int mi, int s = 0) { return DateTime{y, mo, d, h, mi, s, 0}; }

// The clock of the test, read by the exporter below: a run records its end
// at the test's time, as a real run records the real one.
DateTime test_now;
std::vector<std::string> runs;  // "<target> <trigger>"

std::string Unexpected(ExportEnv& env) {
  runs.push_back("? " + env.trigger);
  return std::string();
}

template <int T>
std::string Exporter(ExportEnv& env) {
  runs.push_back(std::to_string(T) + " " + env.trigger);
  OpenResults().WriteString(kResultSection, TargetCode(T) + "OUTDT", DateTimeToStr(test_now));
  return std::string();
}

ExporterFn ExporterOf(int t) {
  switch (t) {
    case 0: return Exporter<0>;
    case 5: return Exporter<5>;
    case 13: return Exporter<13>;
    default: return Unexpected;
  }
}

class CatchUpTest : public ::testing::Test {
 protected:
  CatchUpTest() {
    install_.WriteAnsi("qenexport.ini", "[PARAM]\n");
    TLogger::Init(3, false);
    runs.clear();
  }

  // A form as the program has it after reading the settings, and a
  // scheduler on the test's clocks.
  void Start(int catch_up_minutes) {
    scheduler_.reset();
    form_ = std::make_unique<TMainForm>();
    form_->wait_after_run = nullptr;
    form_->find_exporter = ExporterOf;
    form_->Params.CatchUpMinutes = catch_up_minutes;
    for (const auto& [t, list] : schedule_) {
      form_->Params.Targets[t].RunTime = NormalizeRunTime(list);
      form_->Enabled[t] = true;
    }
    scheduler_ = std::make_unique<TScheduler>(*form_, [] { return test_now; }, [this] { return steady_; });
  }

  // The wall clock at when, the steady clock advanced by steady_seconds.
  void Tick(const DateTime& when, int steady_seconds = 1) {
    test_now = when;
    steady_ += std::chrono::seconds(steady_seconds);
    scheduler_->Tick();
  }

  test::TestInstall install_;
  std::vector<std::pair<int, std::string>> schedule_;
  std::unique_ptr<TMainForm> form_;
  std::unique_ptr<TScheduler> scheduler_;
  std::chrono::steady_clock::time_point steady_{};
};

}  // namespace

// Which target a start at `now` catches up, as the results say what ran.
TEST(FindMissedRuns, TheLatestScheduledMinuteWithoutARun) {
  struct Case {
    const char* run_time;
    DateTime now;
    int minutes;
    const char* outdt;     // the target's last export end, "" for none
    const char* served;    // RUNTIME of 17.12.2026
    const char* expected;  // "dd.mm hh:nn" of the missed minute, "" for none
  };
  const Case cases[] = {
      {"06:15", At(2026, 12, 17, 6, 20), 30, "", "", "17.12 06:15"},
      {"06:15", At(2026, 12, 17, 6, 20), 4, "", "", ""},                           // longer ago than the key allows
      {"06:15", At(2026, 12, 17, 6, 20), 30, "17.12.2026 6:15:40", "", ""},        // it ran
      {"06:15", At(2026, 12, 17, 6, 20), 30, "16.12.2026 6:15:40", "", "17.12 06:15"},  // yesterday's run
      {"06:15", At(2026, 12, 17, 6, 20), 30, "", "06:15", ""},                     // the minute was served
      {"06:00,06:15", At(2026, 12, 17, 6, 20), 30, "17.12.2026 6:05:00", "", "17.12 06:15"},
      {"06:00,06:15", At(2026, 12, 17, 6, 20), 30, "17.12.2026 6:16:00", "", ""},  // the latest ran: none before counts
      {"06:20", At(2026, 12, 17, 6, 20, 30), 30, "", "", ""},                      // the tick's own minute
      {"06:15,06:20", At(2026, 12, 17, 6, 20, 30), 30, "", "", ""},                // the tick runs it now
      {"23:55", At(2026, 12, 18, 0, 10), 30, "", "", "17.12 23:55"},               // across midnight
      {"06:15,#Пн", At(2026, 12, 17, 6, 20), 30, "", "", ""},                      // not on Thursday
  };
  test::TestInstall install;
  install.WriteAnsi("qenexport.ini", "[PARAM]\n");
  TParam params;
  PerTarget<bool> enabled;
  enabled[0] = true;
  for (const Case& c : cases) {
    params.Targets[0].RunTime = NormalizeRunTime(c.run_time);
    OpenResults().WriteStrings(kResultSection,
                               {{"RUNDATE", "17.12.2026"}, {"RUNTIME", c.served}, {TargetCode(0) + "OUTDT", c.outdt}});
    std::string found;
    for (const MissedRun& m : FindMissedRuns(params, enabled, c.now, c.minutes)) {
      EXPECT_EQ(m.t, 0);
      found += FormatDateTime("dd.mm hh:nn", m.minute);
    }
    EXPECT_EQ(found, c.expected) << c.run_time << " at " << FormatDateTime("dd.mm hh:nn:ss", c.now);
  }
  enabled[0] = false;  // a target switched off is never run
  params.Targets[0].RunTime = NormalizeRunTime("06:15");
  EXPECT_TRUE(FindMissedRuns(params, enabled, At(2026, 12, 17, 6, 20), 30).empty());
}

TEST_F(CatchUpTest, AMissedMinuteRunsOnceAtStartAndNeverTwice) {
  const DateTime today = DateTime::Now();
  auto at = [&](int h, int m, int s) { return At(today.year, today.month, today.day, h, m, s); };
  schedule_ = {{0, "06:15"}, {13, "06:15"}, {5, "05:30"}};
  // 2Gis ran after its minute; 05:30 is beyond the half hour.
  OpenResults().WriteString(kResultSection, TargetCode(13) + "OUTDT", DateTimeToStr(at(6, 16, 2)));

  Start(0);  // the key off: as before, nothing is caught up
  Tick(at(6, 20, 5));
  EXPECT_TRUE(runs.empty());

  Start(30);  // started again with the key on
  Tick(at(6, 20, 10));
  Tick(at(6, 20, 11));
  EXPECT_EQ(runs, std::vector<std::string>{"0 catch-up"});
  const std::string log = install_.ReadLog();
  EXPECT_EQ(Count(log, " Пропущенная по расписанию выгрузка " + TargetName(0) + " (06:15) выполняется сейчас\r\n"),
            1u)
      << log;
  EXPECT_EQ(Count(log, "Пропущенная по расписанию"), 1u);

  Start(30);  // and again: the run it made is on record
  Tick(at(6, 21, 0));
  EXPECT_EQ(runs.size(), 1u);
}

// A suspend stops the steady clock; a long export moves both.
TEST_F(CatchUpTest, AWakeCatchesUpTheLatestMissedMinute) {
  const DateTime today = DateTime::Now();
  auto at = [&](int h, int m, int s) { return At(today.year, today.month, today.day, h, m, s); };
  schedule_ = {{0, "06:15, 07:05"}};
  Start(30);
  Tick(at(5, 0, 0));            // start: nothing missed
  Tick(at(6, 30, 0), 90 * 60);  // the main thread was busy for an hour and a half
  EXPECT_TRUE(runs.empty());
  Tick(at(7, 10, 0), 1);  // woke from a suspend
  Tick(at(7, 10, 1), 1);
  EXPECT_EQ(runs, std::vector<std::string>{"0 catch-up"});
  const std::string line = "Пропущенная по расписанию выгрузка " + TargetName(0) + " (07:05) выполняется сейчас";
  EXPECT_NE(install_.ReadLog().find(line), std::string::npos);
  Tick(at(7, 30, 0), 1);  // another jump: that minute is made good already
  EXPECT_EQ(runs.size(), 1u);
}
