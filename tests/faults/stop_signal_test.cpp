// A stop signal (a service manager's SIGTERM, Ctrl+C, a closed terminal)
// while an export runs: the export finishes on its database connection,
// its outcome is recorded, then the program ends with status 0. A signal
// that comes before the export began starts nothing and records nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/datetime.h"
#include "core/files.h"
#include "core/format.h"
#include "support/export_harness.h"
#include "support/program_process.h"
#include "support/tcp_proxy.h"

using namespace qen;
using Clock = std::chrono::steady_clock;

namespace {

// Every answer of the database a little late: the small fixture export
// then takes a few seconds.
constexpr test::TcpProxy::Behaviour kSlowServer{60, -1, 0};

const char* const kStarted = " started\r\n";

struct SlowInstallation {
  test::TempDir out;
  test::TcpProxy proxy{test::Env("QEN_TEST_FB_SERVER"), std::stoi(test::Env("QEN_TEST_FB_PORT")), kSlowServer};
  test::Installation inst;

  SlowInstallation(const std::string& suffix, const std::string& param_lines) : inst(suffix, false) {
    inst.WriteQenDb("127.0.0.1", std::to_string(proxy.port()));
    // A scheduled target needs its departments.
    inst.WriteSettings(param_lines, "[2Gis]\nOUTPATH=" + out.path() + "\n[2Gis_CLIENTS]\n3\n4\n");
  }
  bool Delivered() const { return FileExists(out.path() + "7.csv"); }
};

}  // namespace

TEST(FaultStopSignal, ASignalAtAnyMomentOfARunLetsTheExportFinish) {
  if (!test::FixtureAvailable()) return;
  const std::string id = std::to_string(getpid());

  // How long a whole -run takes here, from its first log entry (the
  // program takes the signals over before it) to its end.
  double whole = 0;
  {
    SlowInstallation s("_sig" + id, "");
    test::Child program({QEN_PROGRAM, "-run=2Gis"}, s.inst.Environment());
    ASSERT_TRUE(s.inst.WaitForLog(kStarted, 30));
    auto start = Clock::now();
    ASSERT_EQ(program.Wait(60), 0) << s.inst.Log();
    whole = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(s.Delivered());
  }

  // Ten moments spread over that time, each at a random place in its tenth.
  std::random_device seed;
  const unsigned seed_value = seed();
  SCOPED_TRACE("seed " + std::to_string(seed_value) + ", a run takes " + std::to_string(whole) + " s");
  std::mt19937 random(seed_value);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  int finished_after_signal = 0;
  for (int i = 0; i < 10; ++i) {
    const double moment = (i + within(random)) * whole / 10;
    SCOPED_TRACE("SIGTERM after " + std::to_string(moment) + " s");
    SlowInstallation s("_sig" + id + "_" + std::to_string(i), "");
    test::Child program({QEN_PROGRAM, "-run=2Gis"}, s.inst.Environment());
    ASSERT_TRUE(s.inst.WaitForLog(kStarted, 30));
    std::this_thread::sleep_for(std::chrono::duration<double>(moment));
    program.Signal(SIGTERM);
    const int status = program.Wait(60);
    const std::string outcome = s.inst.Result("2GisOUTSTATUS");
    if (status == 0) {
      // The export was under way (or done): finished and recorded.
      EXPECT_EQ(outcome, "Выполнено") << s.inst.Log();
      EXPECT_TRUE(s.Delivered());
      ++finished_after_signal;
    } else {
      // Stopped during start-up: no export began.
      EXPECT_EQ(status, 2) << s.inst.Log();
      EXPECT_EQ(outcome, "");
      EXPECT_FALSE(s.Delivered());
      EXPECT_NE(s.inst.Log().find(" Программа остановлена по сигналу завершения\r\n"), std::string::npos);
    }
  }
  EXPECT_GT(finished_after_signal, 0);
}

// The service: a stop during a scheduled export waits for it; the minute is
// registered because the export really ran.
TEST(FaultStopSignal, AStopDuringAScheduledExportRecordsItAndEndsWithStatusZero) {
  if (!test::FixtureAvailable()) return;
  const DateTime now = DateTime::Now();
  const std::string minutes =
      FormatDateTime("hh:nn", now) + "," + FormatDateTime("hh:nn", DateTime::FromSeconds(now.ToSeconds() + 60));
  SlowInstallation s("_sigh" + std::to_string(getpid()), "RUNTIME_2Gis=" + minutes + "\n");

  test::Child program({QEN_PROGRAM, "-headless"}, s.inst.Environment());
  ASSERT_TRUE(s.inst.WaitForLog(" ***Запуск по расписанию. (", 60)) << s.inst.Log();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(60), 0);

  EXPECT_EQ(s.inst.Result("2GisOUTSTATUS"), "Выполнено") << s.inst.Log();
  EXPECT_TRUE(s.Delivered());
  const std::string registered = s.inst.Result("RUNTIME");
  EXPECT_FALSE(registered.empty());
  EXPECT_NE(minutes.find(registered), std::string::npos) << registered;
  const std::string log = s.inst.Log();
  EXPECT_NE(log.find(" Программа остановлена по сигналу завершения\r\n"), std::string::npos) << log;
}
