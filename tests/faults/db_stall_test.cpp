// A database server (or network) that stops answering in the middle of a
// run: the watchdog ends the run after [Db] StallTimeout seconds with an
// error that names the setting, nothing is delivered, the outcome is
// recorded, and the next run gets a new connection and works.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "config/targets.h"
#include "core/files.h"
#include "db/connection.h"
#include "db/query.h"
#include "support/export_harness.h"
#include "support/program_process.h"
#include "support/tcp_proxy.h"

using namespace qen;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStallSeconds = 2;
// What the end of a stalled run may take beyond the timeout (process start,
// the other connections, the clean-up).
constexpr int kMarginSeconds = 8;

struct ProgramRun {
  int status;
  double seconds;
  std::vector<int64_t> server_bytes;  // per connection, as the proxy passed them on
  bool stalled;
};

// One -run=CODE (2Gis) of the program in inst, through a proxy with the
// given behaviour, delivering into out.
ProgramRun RunThrough(test::Installation& inst, const std::string& out, test::TcpProxy::Behaviour behaviour,
                      const std::string& code = "2Gis") {
  test::TcpProxy proxy(test::Env("QEN_TEST_FB_SERVER"), std::stoi(test::Env("QEN_TEST_FB_PORT")), behaviour);
  inst.WriteQenDb("127.0.0.1", std::to_string(proxy.port()), "StallTimeout=" + std::to_string(kStallSeconds) + "\n");
  inst.WriteSettings("", "[" + code + "]\nOUTPATH=" + out + "\n");
  auto start = Clock::now();
  test::Child program({QEN_PROGRAM, "-run=" + code}, inst.Environment());
  int status = program.Wait(kStallSeconds + kMarginSeconds + 20);
  return {status, std::chrono::duration<double>(Clock::now() - start).count(), proxy.server_bytes(), proxy.stalled()};
}

}  // namespace

TEST(FaultDbStall, TheRunEndsAfterStallTimeoutWhereverTheServerStops) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  test::Installation inst("_stall" + std::to_string(getpid()), false);

  // -run attaches once: the settings check, the update check and the
  // export share the connection. A run that goes through tells how much
  // the server says on it, one that fails before its query (ПоискЛекарств
  // checks its output folder first) how much of that the start-up takes.
  ProgramRun through = RunThrough(inst, out.path(), {});
  ASSERT_EQ(through.status, 0) << inst.Log();
  ASSERT_EQ(through.server_bytes.size(), 1u);
  const int64_t all_bytes = through.server_bytes.back();
  ASSERT_TRUE(FileExists(out.path() + "3.csv"));
  ProgramRun start_only = RunThrough(inst, "", {}, "PL");
  ASSERT_EQ(start_only.status, 1) << inst.Log();
  ASSERT_EQ(start_only.server_bytes.size(), 1u);
  const int64_t start_bytes = start_only.server_bytes.back();
  ASSERT_LT(start_bytes, all_bytes);
  const int64_t export_bytes = all_bytes - start_bytes;

  // From the export's first request to the fetching of the rows (a stall
  // while connecting is a start-up error: see StallTimeoutComesFromTheConfigFolder).
  // The export's part ends with the end of the run (statement, commit,
  // detach), after the file is delivered: the last point stays before it.
  for (int64_t part : {int64_t{0}, export_bytes / 5, export_bytes * 2 / 5, export_bytes * 3 / 5}) {
    const int64_t after = start_bytes + part;
    SCOPED_TRACE("stall after " + std::to_string(after) + " of " + std::to_string(all_bytes) + " bytes");
    std::remove((out.path() + "3.csv").c_str());
    ProgramRun run = RunThrough(inst, out.path(), {0, 0, after});
    EXPECT_TRUE(run.stalled);
    EXPECT_EQ(run.status, 1) << inst.Log();
    EXPECT_LT(run.seconds, kStallSeconds + kMarginSeconds);
    std::string status = inst.Result("2GisOUTSTATUS");
    EXPECT_EQ(status.rfind("Ошибка выгрузки данных в \"2Gis\" ", 0), 0u) << status;
    EXPECT_NE(status.find("StallTimeout"), std::string::npos) << status;
    EXPECT_FALSE(FileExists(out.path() + "3.csv"));
  }
}

// In one process: the run after a stalled one opens a new connection.
TEST(FaultDbStall, TheNextRunAfterAStallWorks) {
  if (!test::FixtureAvailable()) return;
  test::ExportHarness h;
  const int t = FindTargetByCode("2Gis");
  const int server_port = std::stoi(test::Env("QEN_TEST_FB_PORT"));
  auto through = [&](const test::TcpProxy& proxy) {
    h.install().WriteAnsi("QenDB.ini", "[Db]\nServer=127.0.0.1\nPort=" + std::to_string(proxy.port()) +
                                           "\nPath=" + test::Env("QEN_TEST_FB_PATH") + "\nDefaultPassword=" +
                                           test::Env("QEN_TEST_FB_PASSWORD") + "\nStallTimeout=" +
                                           std::to_string(kStallSeconds) + "\n");
    h.Settings("[2Gis]\nOUTPATH=" + h.out() + "\n");
  };
  // Connection 0 reads the settings, 1 is the first run.
  int64_t run_bytes = 0;
  {
    test::TcpProxy proxy(test::Env("QEN_TEST_FB_SERVER"), server_port, {});
    through(proxy);
    ASSERT_EQ(h.Run(t), "");
    ASSERT_EQ(proxy.server_bytes().size(), 2u);
    run_bytes = proxy.server_bytes()[1];
  }
  std::remove((h.out() + "3.csv").c_str());

  // Halfway through what the server says in a run.
  test::TcpProxy proxy(test::Env("QEN_TEST_FB_SERVER"), server_port, {0, 1, run_bytes / 2});
  through(proxy);
  auto start = Clock::now();
  std::string stalled = h.Run(t);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(kStallSeconds + kMarginSeconds));
  EXPECT_TRUE(proxy.stalled());
  EXPECT_EQ(stalled, "Ошибка выгрузки данных в \"2Gis\" База данных не отвечает дольше 2 сек. (QenDB.ini, [Db] "
                     "StallTimeout): соединение прервано");
  EXPECT_EQ(h.Status(t), stalled);
  EXPECT_FALSE(FileExists(h.out() + "3.csv"));
  EXPECT_FALSE(h.form().Database.Connected());

  EXPECT_EQ(h.Run(t), "");
  EXPECT_EQ(h.Status(t), "Выполнено");
  EXPECT_TRUE(FileExists(h.out() + "3.csv"));
  EXPECT_EQ(proxy.connections(), 3);
}

// QenDB.ini lives in the folder given by --config-dir, not beside the
// executable: its StallTimeout (and Port) count from the first connect on.
TEST(FaultDbStall, StallTimeoutComesFromTheConfigFolder) {
  if (!test::FixtureAvailable()) return;
  test::Installation inst("_cfgdir" + std::to_string(getpid()), false);
  test::TempDir exe_dir;  // the executable's folder holds no QenDB.ini
  test::TcpProxy proxy(test::Env("QEN_TEST_FB_SERVER"), std::stoi(test::Env("QEN_TEST_FB_PORT")), {0, 0, 0});
  inst.WriteQenDb("127.0.0.1", std::to_string(proxy.port()), "StallTimeout=" + std::to_string(kStallSeconds) + "\n");
  inst.WriteSettings("", "[2Gis]\nOUTPATH=" + inst.dir.path() + "\n");
  std::vector<std::string> env = inst.Environment();
  for (auto& var : env)
    if (var.rfind("QEN_EXE_PATH=", 0) == 0) var = "QEN_EXE_PATH=" + exe_dir.path() + "qenexport";
  test::TempDir err_dir;
  const std::string err_file = err_dir.path() + "stderr.txt";

  auto start = Clock::now();
  test::Child program({QEN_PROGRAM, "--config-dir", inst.dir.path(), "-run=2Gis"}, env, "", err_file);
  int status = program.Wait(kStallSeconds + kMarginSeconds + 20);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(proxy.stalled());
  EXPECT_EQ(status, 2);
  EXPECT_LT(seconds, kStallSeconds + kMarginSeconds);
  std::string err = test::ReadFile(err_file);
  EXPECT_NE(err.find("База данных не отвечает дольше 2 сек. (QenDB.ini, [Db] StallTimeout)"), std::string::npos)
      << err;
}

// Two runs of one process connect to the same server at the same moment
// and the server stalls the first: its watchdog ends that connect, and the
// other's connection (made meanwhile, or right after) keeps working.
TEST(FaultDbStall, AStalledConnectLeavesTheOtherRunsConnectionAlone) {
  if (!test::FixtureAvailable()) return;
  test::TestInstall install;  // the log of this test
  test::TcpProxy proxy(test::Env("QEN_TEST_FB_SERVER"), std::stoi(test::Env("QEN_TEST_FB_PORT")), {0, 0, 0});
  InstallationSettings installation;
  installation.exists = true;
  installation.server = "127.0.0.1";
  installation.port = proxy.port();
  installation.db_path = test::Env("QEN_TEST_FB_PATH");
  installation.stall_timeout_seconds = kStallSeconds;
  const std::string user = test::Env("QEN_TEST_FB_USER"), password = test::Env("QEN_TEST_FB_PASSWORD");

  TDbConnection stalled, other;
  stalled.SetInstallation(installation);
  other.SetInstallation(installation);
  std::string stalled_error = "(connected)";
  std::thread first([&] {
    try {
      stalled.OpenDB(user, password, "");
    } catch (const std::exception& e) {
      stalled_error = e.what();
    }
  });
  // The second connects once the server holds the first.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (proxy.connections() < 1 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string other_error;
  try {
    other.OpenDB(user, password, "");
  } catch (const std::exception& e) {
    other_error = e.what();
  }
  first.join();
  EXPECT_NE(stalled_error.find("StallTimeout"), std::string::npos) << stalled_error;
  ASSERT_EQ(other_error, "");

  TQuery query(other, "qrAfterStall");
  query.SetSQL("select 1 as ONE from RDB$DATABASE");
  std::string query_error;
  try {
    query.Open();
    EXPECT_FALSE(query.Eof());
  } catch (const std::exception& e) {
    query_error = e.what();
  }
  EXPECT_EQ(query_error, "");
}
