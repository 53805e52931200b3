// The schedule timer driven by a clock of the test: which minutes match,
// which targets run, and that a served minute stays served.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "config/run_results.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"
#include "shell/main_form.h"
#include "shell/scheduler.h"
#include "shell_support.h"
#include "support/test_support.h"

using namespace qen;
using qen::test::Count;

namespace {

constexpr int kSunday = 1, kMonday = 2, kTuesday = 3, kSaturday = 7;

// An installation with a settings file, a form whose schedule the test
// sets, and a clock on today's date at the time the test chooses.
class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() {
    install_.WriteAnsi("qenexport.ini", "[PARAM]\n");
    TLogger::Init(3, false);
    form_.wait_after_run = [this](int ms) { events_.push_back("wait " + std::to_string(ms)); };
  }

  void Schedule(int target, const std::string& setting, bool enabled) {
    form_.Params.Targets[target].RunTime = NormalizeRunTime(setting);
    form_.Enabled[target] = enabled;
  }

  // A scheduler as the program makes one; runs are recorded, and each goes
  // through the form's busy flag like a real export.
  std::unique_ptr<TScheduler> MakeScheduler(TMainForm& form) {
    auto s = std::make_unique<TScheduler>(form, [this] { return now_; });
    s->run_export = [this, &form](int i) {
      events_.push_back("run " + std::to_string(i));
      form.SetIsProcessing(true);
      form.SetIsProcessing(false);
    };
    return s;
  }

  void At(int hour, int minute, int second) {
    now_ = DateTime::Now();
    now_.hour = hour;
    now_.minute = minute;
    now_.second = second;
  }

  std::string RunTimeKey() const {
    return IniFile(install_.settings_file()).ReadString(kResultSection, "RUNTIME", "");
  }

  test::TestInstall install_;
  TMainForm form_;
  DateTime now_;
  std::vector<std::string> events_;
};

}  // namespace

TEST(IsScheduledNow, MatchesTheStoredListExactly) {
  struct Case {
    const char* setting;
    const char* time;
    int day;
    bool runs;
  };
  const Case cases[] = {
      {"08:00, 13:30", "13:30", kTuesday, true},
      {"08:00, 13:30", "13:31", kTuesday, false},
      {"08:00, 13:30, #Пн,Ср,Пт", "08:00", kMonday, true},
      {"08:00, 13:30, #Пн,Ср,Пт", "13:30", kTuesday, false},
      {"08:00,#СбВс", "08:00", kSaturday, true},  // day names written any way
      {"08:00,#СбВс", "08:00", kSunday, true},
      {"08:00,13:30#Пн", "13:30", kMonday, false},  // the time is followed by "#", not ","
      {"8:00", "08:00", kMonday, false},            // no leading zero
      {"08:00,#пн", "08:00", kMonday, false},       // day names match in their case
      {"", "00:00", kMonday, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsScheduledNow(c.time, NormalizeRunTime(c.setting), c.day), c.runs)
        << c.setting << " at " << c.time << " on day " << c.day;
}

TEST_F(SchedulerTest, ServesAMinuteOnceInTargetOrderAcrossRestarts) {
  Schedule(13, "09:00", true);
  Schedule(0, "09:00, 10:00", true);
  Schedule(5, "09:00", false);  // disabled: announced, not run
  auto scheduler = MakeScheduler(form_);

  At(9, 0, 5);
  scheduler->Tick();
  EXPECT_EQ(events_, (std::vector<std::string>{"run 0", "wait 5000", "run 13", "wait 5000"}));
  EXPECT_EQ(RunTimeKey(), "09:00,09:00");
  std::string log = install_.ReadLog();
  size_t stars = log.find(" " + std::string(50, '*') + "\r\n");
  ASSERT_NE(stars, std::string::npos);
  EXPECT_LT(stars, log.find(" ***Запуск по расписанию. (09:00)\r\n"));
  EXPECT_EQ(Count(log, " ***Запуск по расписанию. (09:00)\r\n"), 1u);
  EXPECT_NE(log.find("    АптекаМос\r\n"), std::string::npos);
  EXPECT_NE(log.find("    2Gis\r\n"), std::string::npos);
  EXPECT_EQ(log.find("    МДВ\r\n"), std::string::npos);

  events_.clear();
  At(9, 0, 30);
  scheduler->Tick();
  // The program starts again within the minute: a new form, the same file.
  TMainForm restarted;
  restarted.Params = form_.Params;
  restarted.Enabled = form_.Enabled;
  restarted.wait_after_run = nullptr;
  At(9, 0, 40);
  MakeScheduler(restarted)->Tick();
  EXPECT_TRUE(events_.empty());

  At(10, 0, 0);
  scheduler->Tick();
  EXPECT_EQ(events_, (std::vector<std::string>{"run 0", "wait 5000"}));
  EXPECT_EQ(RunTimeKey(), "09:00,09:00,10:00");
}

TEST_F(SchedulerTest, ADisabledTargetIsAnnouncedAtEveryTickOfItsMinute) {
  Schedule(5, "09:00", false);
  auto scheduler = MakeScheduler(form_);
  At(9, 0, 1);
  scheduler->Tick();
  At(9, 0, 2);
  scheduler->Tick();
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(Count(install_.ReadLog(), "***Запуск по расписанию. (09:00)"), 2u);
  EXPECT_EQ(RunTimeKey(), "");
}

TEST_F(SchedulerTest, AMinuteSpentBusyIsLost) {
  Schedule(0, "09:00", true);
  auto scheduler = MakeScheduler(form_);
  At(9, 0, 0);
  form_.SetIsProcessing(true);  // an export from the tray runs
  scheduler->Tick();
  // Ticks that come during the pause after it do nothing either.
  form_.wait_after_run = [&](int) {
    At(9, 0, 59);
    scheduler->Tick();
  };
  form_.SetIsProcessing(false);
  At(9, 1, 0);
  scheduler->Tick();
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(install_.ReadLog().find("***Запуск по расписанию."), std::string::npos);
}

// With two at a time the minute's targets run together (each waits, with a
// deadline, until the other has begun), the busy pause follows both once,
// and the minute is served once.
namespace {
std::atomic<int> begun{0}, met{0};
std::string MeetTheOther(ExportEnv&) {
  ++begun;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (begun < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (begun == 2) ++met;
  return std::string();
}
}  // namespace

TEST_F(SchedulerTest, TwoAtATimeRunTheMinutesTargetsTogether) {
  form_.Params.ExportThreads = 2;
  Schedule(0, "08:00", true);
  Schedule(1, "08:00", true);
  form_.find_exporter = [](int) -> ExporterFn { return MeetTheOther; };
  TScheduler scheduler(form_, [this] { return now_; });
  At(8, 0, 5);
  scheduler.Tick();
  scheduler.Tick();
  EXPECT_EQ(met, 2);
  EXPECT_EQ(begun, 2);
  EXPECT_EQ(events_, std::vector<std::string>{"wait 5000"});
  EXPECT_EQ(RunTimeKey(), "08:00");
}

// Several at a time the runs begin longest first by their last recorded
// duration, the ones without a duration before them, so the longest does not
// begin last; one at a time they keep the request's order.
namespace {
std::mutex begin_mutex;
std::vector<int> begin_order;
template <int T>
std::string HoldUntilTwoBegan(ExportEnv&) {
  {
    std::lock_guard lock(begin_mutex);
    begin_order.push_back(T);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard lock(begin_mutex);
      if (begin_order.size() >= 2 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::yield();
  }
  return std::string();
}
}  // namespace

TEST_F(SchedulerTest, SeveralAtATimeTheLongestBeginsFirst) {
  SaveExportResult(0, "", 5);
  SaveExportResult(1, "", 300);
  SaveExportResult(2, "", 100);
  form_.find_exporter = [](int t) -> ExporterFn {
    return t == 0 ? HoldUntilTwoBegan<0> : t == 1 ? HoldUntilTwoBegan<1> : t == 2 ? HoldUntilTwoBegan<2> : HoldUntilTwoBegan<3>;
  };
  form_.Params.ExportThreads = 2;
  EXPECT_EQ(form_.ExportMany({0, 1, 2}), std::vector<std::string>(3));
  ASSERT_EQ(begin_order.size(), 3u);
  EXPECT_EQ(begin_order.back(), 0);

  form_.Params.ExportThreads = 1;
  EXPECT_EQ(form_.ExportMany({0, 1, 2}), std::vector<std::string>(3));
  EXPECT_EQ(begin_order, (std::vector<int>{begin_order[0], begin_order[1], 0, 0, 1, 2}));

  const auto seconds = [](int t) { return t == 3 ? -1.0 : t * 10.0; };
  EXPECT_EQ(StartOrder({1, 2, 3, 2, 0}, seconds), (std::vector<size_t>{2, 1, 3, 0, 4}));
}
