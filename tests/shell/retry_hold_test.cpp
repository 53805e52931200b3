// Unattended nights: a delivery that fails for a reason that may pass is
// retried from the kept files on a clock of the test, a suspicious run is
// held back, released or accepted; the alerts and the records hear of each.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "config/run_history.h"
#include "config/targets.h"
#include "core/files.h"
#include "core/ini.h"
#include "core/progress.h"
#include "export/content_guard.h"
#include "export/skeleton.h"
#include "export/staging.h"
#include "shell/retries.h"
#include "shell/scheduler.h"
#include "support/alert_servers.h"
#include "support/export_harness.h"
#include "support/ftp_server.h"
#include "support/program_process.h"
#include "shell_support.h"

using namespace qen;
using qen::test::FtpServer;

namespace {

// The fake export: one file with the text of the moment, rows counted per
// department list as a real run counts them.
int g_exports = 0;
std::string g_content = "first";
std::vector<UnitRows> g_units = {{"1", 100}};

std::string FakeExport(ExportEnv& env) {
  const int t = FindTargetByCode("2Gis");
  return RunSkeleton(env, t, [](ExportRun& run) {
    ++g_exports;
    for (const UnitRows& u : g_units) {
      RunProgress::SetDepartment(u.unit);
      for (int64_t k = 0; k < u.rows; ++k) RunProgress::AddRow();
    }
    WriteFileBytes(run.TmpFile("price.txt"), g_content);
    run.Deliver(run.TmpFile("price.txt"), "out");
  });
}

class FakeHistory : public RunHistory {
 public:
  std::vector<PastRun> runs;
  std::vector<PastRun> LastRuns(const std::string&, int n, bool) override {
    return {runs.begin(), runs.begin() + std::min<size_t>(runs.size(), static_cast<size_t>(n))};
  }
};

PastRun Past(int64_t rows, std::vector<UnitRows> units = {}) {
  PastRun r;
  r.rows = rows;
  r.unit_rows = std::move(units);
  return r;
}

// The statuses of the webhook's documents, in order.
std::vector<std::string> Statuses(const test::AlertServer& hook) {
  std::vector<std::string> out;
  const std::regex status("\"status\" *: *\"([a-z-]+)\"");
  for (const std::string& body : hook.Received()) {
    std::smatch m;
    if (std::regex_search(body, m, status)) out.push_back(m[1]);
  }
  return out;
}

class RetryHold : public ::testing::Test {
 protected:
  void SetUp() override {
    g_exports = 0;
    g_content = "first";
    g_units = {{"1", 100}};
    t_ = FindTargetByCode("2Gis");
  }

  // The target on the test's FTP server (port given) or a local folder.
  void Settings(const std::string& target_lines, int ftp_port = 0, const std::string& user = FtpServer::kUser) {
    std::string ini = "[Notify]\nWebhookUrl=http://127.0.0.1:" + std::to_string(hook_.port()) + "/\n[2Gis]\nВКЛ=ДА\n";
    if (ftp_port)
      ini += "OUTPATH=FTP\nHost=127.0.0.1\nPort=" + std::to_string(ftp_port) + "\nUser=" + user +
             "\nPass=" + FtpServer::kPassword + "\n";
    else
      ini += "OUTPATH=" + h_.out() + "\n";
    h_.Settings(ini + target_lines);
    h_.form().find_exporter = [](int) -> ExporterFn { return FakeExport; };
  }

  // Ticks a scheduler on a clock that moves 30 s a tick from now, until no
  // retry of the target waits (at most `minutes`).
  int TickUntilSettled(TMainForm& form, int minutes) {
    DateTime now = DateTime::Now();
    TScheduler scheduler(form, [&now] { return now; });
    int ticks = 0;
    for (; RetryPending(t_) && ticks < minutes * 2; ++ticks) {
      scheduler.Tick();
      now = DateTime::FromSeconds(now.ToSeconds() + 30);
    }
    return ticks;
  }

  test::AlertServer hook_{"http"};
  test::ExportHarness h_;
  int t_ = 0;
};

}  // namespace

TEST(RetryDelay, BackoffGrowsToAQuarterHourWithinItsJitter) {
  struct Case {
    int failures;
    double jitter;
    int64_t seconds;
  };
  for (const Case& c : std::vector<Case>{{1, 0, 60}, {2, 0, 120}, {3, 0, 240}, {4, 0, 480}, {5, 0, 900},
                                         {9, 0, 900}, {1, -1, 48}, {1, 1, 72}, {5, 1, 1080}, {5, -7, 720}})
    EXPECT_EQ(RetryDelaySeconds(c.failures, c.jitter), c.seconds) << c.failures << " " << c.jitter;
}

TEST(RetryDelay, NextScheduledRunIsTheNextListedMinute) {
  const DateTime monday_1000{2026, 12, 14, 10, 0, 30, 0};
  auto at = [](int day, int hour, int minute) { return DateTime{2026, 12, day, hour, minute, 0, 0}.ToSeconds(); };
  EXPECT_EQ(NextScheduledRun(",10:00,06:15,", monday_1000), at(15, 6, 15));
  EXPECT_EQ(NextScheduledRun(",10:05,", monday_1000), at(14, 10, 5));
  EXPECT_EQ(NextScheduledRun(",06:15,#Ср,", monday_1000), at(16, 6, 15));
  EXPECT_EQ(NextScheduledRun("", monday_1000), 0);
}

// The server refuses the first two uploads (452: no space): the run's own
// delivery and the first retry fail, the second retry delivers the bytes
// the run made, without a second export, and the alerts are one failure
// and one recovery.
TEST_F(RetryHold, TransientFailureIsRetriedFromTheKeptFilesUntilDelivered) {
  if (!test::FixtureAvailable()) return;
  FtpServer server(true, {"busy-stor=2"});
  Settings("RetryMinutes=60\n", server.port());

  EXPECT_NE(h_.Run(t_), "");
  ASSERT_TRUE(RetryPending(t_)) << h_.Log();
  EXPECT_EQ(Statuses(hook_), std::vector<std::string>{"failed"});
  // What the run made, not what lies in the work folder later.
  WriteFileBytes(h_.form().TmpDir + "price.txt", "changed meanwhile");

  TickUntilSettled(h_.form(), 30);
  EXPECT_FALSE(RetryPending(t_));
  EXPECT_EQ(test::ReadFile(server.root() + "out/price.txt"), "first");
  EXPECT_EQ(g_exports, 1);
  EXPECT_EQ(Statuses(hook_), (std::vector<std::string>{"failed", "recovered"}));
  EXPECT_EQ(h_.Status(t_), "Выполнено");
  EXPECT_EQ(IniFile(h_.install().settings_file()).ReadString(kResultSection, "2GisOUTATTEMPT", ""), "3");
  EXPECT_NE(h_.Log().find("Доставка " + TargetName(t_) + " выполнена с попытки 3"), std::string::npos) << h_.Log();
  EXPECT_FALSE(DirectoryExists(KeptFolder(kRetryKind, t_)));
}

// Refused for good: the retries end at RetryMinutes with one "gave up",
// none for the attempts between.
TEST_F(RetryHold, RetriesGiveUpAtTheDeadline) {
  if (!test::FixtureAvailable()) return;
  FtpServer server(true, {"busy-stor=1000"});
  Settings("RetryMinutes=5\n", server.port());
  EXPECT_NE(h_.Run(t_), "");
  const int ticks = TickUntilSettled(h_.form(), 30);
  EXPECT_FALSE(RetryPending(t_));
  EXPECT_LE(ticks, 12);  // the end came at five minutes of the test's clock
  EXPECT_EQ(Statuses(hook_), (std::vector<std::string>{"failed", "gave-up"}));
  EXPECT_NE(h_.Status(t_), "Выполнено");
  EXPECT_FALSE(FileExists(server.root() + "out/price.txt"));
}

// A refused login is not waited for; RetryMinutes unset keeps nothing.
TEST_F(RetryHold, PermanentFailuresAndUnsetRetryAreNotRetried) {
  if (!test::FixtureAvailable()) return;
  FtpServer server(true, {"busy-stor=1"});
  for (const auto& [lines, user] : std::vector<std::pair<std::string, std::string>>{
           {"RetryMinutes=60\n", "nobody"}, {"", FtpServer::kUser}}) {
    Settings(lines, server.port(), user);
    EXPECT_NE(h_.Run(t_), "");
    EXPECT_FALSE(RetryPending(t_)) << lines << user;
    EXPECT_FALSE(DirectoryExists(KeptFolder(kStagingKind, t_)));
  }
  EXPECT_EQ(Statuses(hook_), (std::vector<std::string>{"failed", "failed"}));
}

// The retry is on disk only: a program started anew (another form reading
// the same installation) delivers it; the kept copies were never in the
// receiver's folder.
TEST_F(RetryHold, PendingRetrySurvivesARestart) {
  if (!test::FixtureAvailable()) return;
  test::TempDir root;
  FtpServer server(true, {"busy-stor=1"});
  Settings("RetryMinutes=60\n", server.port());
  EXPECT_NE(h_.Run(t_), "");
  ASSERT_TRUE(RetryPending(t_));
  EXPECT_TRUE(KeptFolder(kRetryKind, t_).starts_with(h_.install().app_data()));

  TMainForm restarted;
  restarted.wait_after_run = nullptr;
  ASSERT_EQ(restarted.ReadSettings(), "");
  TickUntilSettled(restarted, 30);
  restarted.Database.Close();
  EXPECT_FALSE(RetryPending(t_));
  EXPECT_EQ(test::ReadFile(server.root() + "out/price.txt"), "first");
  EXPECT_EQ(g_exports, 1);
  EXPECT_EQ(Statuses(hook_), (std::vector<std::string>{"failed", "recovered"}));
}

TEST(ContentGuard, VerdictsAgainstThePastRuns) {
  const std::vector<PastRun> five{Past(1000, {{"1", 500}, {"2", 500}}), Past(900, {{"1", 450}, {"2", 450}}),
                                  Past(1100, {{"1", 550}, {"2", 550}}), Past(5000), Past(10)};
  struct Case {
    int percent;
    int64_t rows;
    std::vector<UnitRows> units;
    std::vector<PastRun> past;
    std::string verdict;
  };
  const std::vector<UnitRows> both{{"1", 300}, {"2", 300}};
  for (const Case& c : std::vector<Case>{
           {50, 50, both, five, "Выгрузка задержана: строк 50, обычно 1000 (меньше 50 %)"},
           {50, 500, both, five, ""},
           {50, 50, both, {five.begin(), five.begin() + 2}, ""},  // two runs: nothing to compare with
           {0, 50, both, five, ""},
           // A department with rows in each of the last three has none.
           {50, 600, {{"1", 600}, {"2", 0}}, five, "Выгрузка задержана: строк 0 в 2, обычно 500"},
           {50, 600, {{"1", 600}}, five, "Выгрузка задержана: строк 0 в 2, обычно 500"},
       })
    EXPECT_EQ(GuardVerdict(c.percent, c.rows, c.units, c.past).value_or(""), c.verdict) << c.percent << " " << c.rows;
}

// 5 % of the usual rows: held in held/<CODE>/, -run's result says why, an
// alert "held"; the release delivers the bytes held, --accept lets a run
// through, and a held target's next run replaces what it held.
TEST_F(RetryHold, GuardHoldsReleasesAcceptsAndReplaces) {
  if (!test::FixtureAvailable()) return;
  Settings("MinRowsPercent=50\n");
  auto history = std::make_shared<FakeHistory>();
  history->runs = {Past(100), Past(100), Past(100)};
  h_.form().SetRunHistory(history);
  g_units = {{"1", 5}};

  EXPECT_EQ(h_.Run(t_), "Выгрузка задержана: строк 5, обычно 100 (меньше 50 %)");
  EXPECT_FALSE(FileExists(h_.out() + "out/price.txt"));
  EXPECT_TRUE(FileExists(KeptFolder(kHeldKind, t_) + "0001/price.txt"));
  EXPECT_EQ(Statuses(hook_), std::vector<std::string>{"held"});

  // The next run is held too, and its files replace the first ones.
  g_content = "second";
  EXPECT_NE(h_.Run(t_), "");
  EXPECT_EQ(ReleaseHeld(h_.form(), t_), "");
  EXPECT_EQ(test::ReadFile(h_.out() + "out/price.txt"), "second");
  EXPECT_FALSE(DirectoryExists(KeptFolder(kHeldKind, t_)));
  EXPECT_NE(ReleaseHeld(h_.form(), t_), "");  // nothing held any more

  g_content = "accepted";
  h_.form().choices.accept = true;
  EXPECT_EQ(h_.Run(t_), "");
  EXPECT_EQ(test::ReadFile(h_.out() + "out/price.txt"), "accepted");
  h_.form().choices.accept = false;

  // Held, then a normal run that goes out: the held files are dropped.
  EXPECT_NE(h_.Run(t_), "");
  g_units = {{"1", 100}};
  g_content = "normal";
  EXPECT_EQ(h_.Run(t_), "");
  EXPECT_EQ(test::ReadFile(h_.out() + "out/price.txt"), "normal");
  EXPECT_FALSE(DirectoryExists(KeptFolder(kHeldKind, t_)));
  EXPECT_EQ(g_exports, 5);
}

// Too few runs to compare (or no records at all): the run goes out and the
// log says so once.
TEST_F(RetryHold, GuardWithTooFewRunsDeliversAndSaysSoOnce) {
  if (!test::FixtureAvailable()) return;
  Settings("MinRowsPercent=50\n");
  auto history = std::make_shared<FakeHistory>();
  history->runs = {Past(1000), Past(1000)};
  h_.form().SetRunHistory(history);
  g_units = {{"1", 5}};
  EXPECT_EQ(h_.Run(t_), "");
  EXPECT_EQ(h_.Run(t_), "");
  EXPECT_EQ(test::ReadFile(h_.out() + "out/price.txt"), "first");
  EXPECT_EQ(test::Count(h_.Log(), "мало прошлых выгрузок для сравнения"), 1u) << h_.Log();
}

// -run --retry-for: the process waits on its own clock and ends with the
// targets delivered; a server that never takes the file ends it at the
// minutes given, whatever the schedule.
TEST_F(RetryHold, RetryForWaitsUntilDeliveredOrTheMinutesPassed) {
  if (!test::FixtureAvailable()) return;
  for (const auto& [fault, delivered] : std::vector<std::pair<std::string, bool>>{{"busy-stor=2", true},
                                                                                  {"busy-stor=1000", false}}) {
    FtpServer server(true, {fault});
    Settings("", server.port());
    h_.form().Params.Targets[t_].RetryMinutes = 10;
    h_.form().Params.Targets[t_].RunTime = ",00:00,";  // no part of a --retry-for
    h_.form().choices.retry_until_next_run = false;
    EXPECT_NE(h_.Run(t_), "");
    DateTime now = DateTime::Now();
    int sleeps = 0;
    const std::vector<int> done = WaitForRetries(h_.form(), {t_}, [&now] { return now; }, [&](int ms) {
      now = DateTime::FromSeconds(now.ToSeconds() + ms / 1000 * 30);
      return ++sleeps < 200;
    });
    EXPECT_EQ(done, delivered ? std::vector<int>{t_} : std::vector<int>{}) << fault;
    EXPECT_FALSE(RetryPending(t_));
    EXPECT_LE(sleeps, 22) << fault;  // ten minutes at 30 s a sleep
  }
}

// The switches as an administrator runs them: -release with nothing held
// and with held files, -run --retry-for on a failure waiting cannot mend.
TEST(RetryHoldProgram, ReleaseAndRetryForEndWithTheirStatus) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  test::Installation inst("_rh" + std::to_string(getpid()), false);
  inst.WriteSettings("", "[2Gis]\nOUTPATH=/proc/qen-nowhere/\n");
  test::Ended none = test::RunToEnd({QEN_PROGRAM, "-release=2Gis"}, inst.Environment());
  EXPECT_EQ(none.status, 1) << inst.Log();
  EXPECT_NE(none.err.find("Нет задержанных файлов ИС 2Gis"), std::string::npos) << none.err;

  test::Ended refused = test::RunToEnd({QEN_PROGRAM, "-run=2Gis", "--retry-for=5"}, inst.Environment());
  EXPECT_EQ(refused.status, 1) << inst.Log();
  EXPECT_FALSE(DirectoryExists(inst.DataFolder() + "retry/2Gis"));

  const std::string held = inst.DataFolder() + "held/2Gis/";
  ForceFolder(held + "0001");
  test::WriteFile(held + "0001/price.txt", "held bytes");
  test::WriteFile(held + "manifest", "rows=7\nfile=0\t0001/price.txt\tsub\n");
  inst.WriteSettings("", "[2Gis]\nOUTPATH=" + out.path() + "\n");
  test::Ended released = test::RunToEnd({QEN_PROGRAM, "-release=2Gis"}, inst.Environment());
  EXPECT_EQ(released.status, 0) << released.err << inst.Log();
  EXPECT_EQ(test::ReadFile(out.path() + "sub/price.txt"), "held bytes");
  EXPECT_FALSE(DirectoryExists(inst.DataFolder() + "held/2Gis"));
  EXPECT_EQ(inst.Result("2GisOUTSTATUS"), "Выполнено");
}
