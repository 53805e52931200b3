// The journal through the program as an operator meets it: a run to a
// folder and to an FTP server on record with its hashes, -history, -resend
// of kept copies (identical bytes; a tampered copy refused; none kept) and
// a dry run that delivers nothing, shows a changed line and leaves a pending
// retry or held files alone; a run killed at any moment leaves a journal
// that -history reads.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "config/targets.h"
#include "core/files.h"
#include "core/ini.h"
#include "journal/journal.h"
#include "shell/main_form.h"
#include "support/export_harness.h"
#include "support/ftp_server.h"
#include "support/program_process.h"
#include "support/tcp_proxy.h"
#include "support/test_support.h"

using namespace qen;

namespace {

struct Outcome {
  int status;
  std::string output;  // stdout and stderr
};

std::string Suffix() { return "_j" + std::to_string(getpid()); }

class Program {
 public:
  explicit Program(const std::string& settings) {
    std::string qendb = test::ReadAnsiFile(h.install().dir() + "QenDB.ini");
    h.install().WriteAnsi("QenDB.ini", qendb + "[Exe]\nExeSuffix=" + Suffix() + "\n");
    h.install().WriteAnsi("qenexport.ini",
                          "[PARAM]\nUSERNAME=" + std::string(std::getenv("QEN_TEST_FB_USER")) + "\n" + settings);
  }
  Outcome Run(const std::string& args) {
    std::string out;
    const int status = test::RunCommand("QEN_EXE_PATH='" + h.install().exe() + "' QEN_COMMON_APPDATA='" +
                                            h.install().app_data() + "' '" + QEN_PROGRAM + "' " + args + " 2>&1",
                                        &out);
    return {status, out};
  }
  std::string JournalPath() { return h.install().app_data() + "QEN/qenexport" + Suffix() + "/journal.sqlite"; }
  std::vector<JournalRun> Runs() { return Journal(JournalPath(), {}).Runs("2Gis", -1, false, true); }
  std::string Results() { return test::ReadFile(h.install().settings_file()); }

  test::ExportHarness h;
};

}  // namespace

TEST(JournalProgram, RunsToAFolderAndToAServerAreOnRecord) {
  if (!test::FixtureAvailable()) return;
  test::FtpServer server;
  test::TempDir out;
  struct Case {
    std::string settings, destination, folder;
  };
  const Case cases[] = {
      {"[2Gis]\nOUTPATH=" + out.path() + "\n", out.path(), out.path()},
      {"[2Gis]\nOUTPATH=FTP\nHost=127.0.0.1\nPort=" + std::to_string(server.port()) + "\nUser=qen\nPass=" +
           test::FtpServer::kPassword + "\nRemoteDir=\\\n",
       "ftp://127.0.0.1:" + std::to_string(server.port()) + "/", server.root()},
  };
  for (const Case& c : cases) {
    Program p(c.settings);
    const Outcome run = p.Run("-run=2Gis");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<JournalRun> runs = p.Runs();
    ASSERT_EQ(runs.size(), 1u) << c.destination;
    EXPECT_EQ(runs[0].trigger, kTriggerRun);
    EXPECT_EQ(runs[0].status, RunStatus::kOk);
    EXPECT_GT(runs[0].rows, 0);
    // One file per department, each as it arrived.
    ASSERT_EQ(runs[0].file_list.size(), 2u);
    for (const JournalFile& f : runs[0].file_list) {
      const std::string arrived = c.folder + f.name;
      EXPECT_EQ(f.destination, c.destination);
      EXPECT_EQ(f.sha256, FileSha256(arrived)) << f.name;
      EXPECT_EQ(f.bytes, static_cast<int64_t>(test::ReadFile(arrived).size()));
      EXPECT_EQ(f.kept, "");  // no copies unless KeepDays says so
      if (c.destination.rfind("ftp", 0) == 0) {
        EXPECT_EQ(f.reply.substr(0, 3), "250") << f.reply;
      }
    }
    EXPECT_EQ(runs[0].files, 2);
    EXPECT_EQ(runs[0].file_list[0].name, "3.csv");
    // The server's password is nowhere in the journal's files.
    for (const char* ext : {"", "-wal"}) {
      const std::string bytes = FileExists(p.JournalPath() + ext) ? test::ReadFile(p.JournalPath() + ext) : "";
      EXPECT_EQ(bytes.find(test::FtpServer::kPassword), std::string::npos) << ext;
    }
    const Outcome history = p.Run("-history=2gis --json");
    EXPECT_EQ(history.status, 0);
    EXPECT_NE(history.output.find("\"code\":\"2Gis\",\"trigger\":\"run\""), std::string::npos) << history.output;
  }
}

TEST(JournalProgram, ResendSendsTheKeptBytesAndRefusesAChangedCopy) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  Program p("[2Gis]\nOUTPATH=" + out.path() + "\n[Journal]\nKeepDays=3\n");
  ASSERT_EQ(p.Run("-run=2Gis").status, 0);
  const std::string sent = test::ReadFile(out / "3.csv");
  std::remove((out / "3.csv").c_str());

  const Outcome resend = p.Run("-resend=2Gis");
  EXPECT_EQ(resend.status, 0) << resend.output;
  EXPECT_EQ(test::ReadFile(out / "3.csv"), sent);
  std::vector<JournalRun> runs = p.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].trigger, kTriggerResend);
  EXPECT_EQ(runs[0].file_list.at(0).sha256, runs[1].file_list.at(0).sha256);

  // A run chosen by its minute, as -history shows it.
  const std::string minute = IsoTime(runs[1].started, runs[1].offset_minutes).substr(0, 16);
  EXPECT_EQ(p.Run("-resend=2Gis@" + minute).status, 0);
  EXPECT_EQ(p.Run("-resend=2Gis@2001-01-01T00:00").status, 1);

  // A copy changed since: nothing goes.
  std::remove((out / "3.csv").c_str());
  test::WriteFile(runs[1].file_list[0].kept, sent + "1;2;3\r\n");
  const Outcome tampered = p.Run("-resend=2Gis");
  EXPECT_EQ(tampered.status, 1);
  EXPECT_NE(tampered.output.find("copy of " + runs[1].file_list[0].kept + " changed since "), std::string::npos)
      << tampered.output;
  EXPECT_FALSE(FileExists(out / "3.csv"));

  const Outcome history = p.Run("-history");
  EXPECT_EQ(history.status, 0);
  EXPECT_NE(history.output.find("resend"), std::string::npos) << history.output;
}

TEST(JournalProgram, ResendWithoutKeptCopiesNamesKeepDays) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  Program p("[2Gis]\nOUTPATH=" + out.path() + "\n");
  const Outcome none = p.Run("-resend=2Gis");
  EXPECT_EQ(none.status, 1);
  ASSERT_EQ(p.Run("-run=2Gis").status, 0);
  const Outcome not_kept = p.Run("-resend=2Gis");
  EXPECT_EQ(not_kept.status, 1);
  EXPECT_NE(not_kept.output.find("KeepDays"), std::string::npos) << not_kept.output;
}

TEST(JournalProgram, DryRunDeliversNothingAndShowsTheChange) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  Program p("[2Gis]\nOUTPATH=" + out.path() + "\n[Journal]\nKeepDays=3\n");
  test::TempDir to;
  const Outcome first = p.Run("-run=2Gis --dry-run --to=" + to.path());
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("3.csv\t"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("no earlier copy"), std::string::npos) << first.output;
  EXPECT_TRUE(FileExists(to / "3.csv"));
  EXPECT_FALSE(FileExists(out / "3.csv"));
  EXPECT_TRUE(p.Runs().empty());

  ASSERT_EQ(p.Run("-run=2Gis").status, 0);
  const std::string results = p.Results();
  // The kept copy loses a line and gains another: the next export differs
  // from it by one line each way.
  const std::vector<JournalRun> runs = p.Runs();
  const std::string kept = runs.at(0).file_list.at(0).kept;
  std::string text = test::ReadFile(kept);
  const size_t first_line_end = text.find('\n');
  const std::string lines_after = text.substr(first_line_end + 1);
  const size_t total = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  test::WriteFile(kept, "a line of old\r\n" + lines_after);
  std::remove((out / "3.csv").c_str());

  test::TempDir second_to;
  const std::string dir = second_to.path() + "new/";
  const Outcome second = p.Run("-run=2Gis --dry-run --to=" + dir);
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("lines: 1 added, 1 removed, " + std::to_string(total - 1) + " unchanged"),
            std::string::npos)
      << second.output;
  EXPECT_FALSE(FileExists(out / "3.csv"));
  EXPECT_EQ(p.Runs().size(), 1u);
  EXPECT_EQ(p.Results(), results);

  // Not into a folder that holds files, nor through a link.
  EXPECT_EQ(p.Run("-run=2Gis --dry-run --to=" + dir).status, 2);
  symlink(to.path().c_str(), (second_to / "link").c_str());
  EXPECT_EQ(p.Run("-run=2Gis --dry-run --to=" + second_to.path() + "link").status, 2);
}

// A dry run of a target that keeps its files for a retry or the row guard
// keeps nothing: a pending retry and held files of the service stay as they
// are, and nothing is left in the data folder.
TEST(JournalProgram, DryRunLeavesPendingRetriesAndHeldFilesAlone) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  Program p("[2Gis]\nOUTPATH=" + out.path() + "\nRetryMinutes=30\nMinRowsPercent=50\n");
  const std::string data = p.h.install().app_data() + "QEN/qenexport" + Suffix() + "/";
  for (const char* kind : {"retry", "held"}) {
    std::filesystem::create_directories(data + kind + "/2Gis");
    test::WriteFile(data + kind + "/2Gis/mark", kind);
  }
  test::TempDir to;
  const Outcome dry = p.Run("-run=2Gis --dry-run --to=" + to.path());
  EXPECT_EQ(dry.status, 0) << dry.output;
  EXPECT_TRUE(FileExists(to / "3.csv")) << dry.output;
  EXPECT_FALSE(FileExists(out / "3.csv"));
  for (const char* kind : {"retry", "held"}) EXPECT_EQ(test::ReadFile(data + kind + "/2Gis/mark"), kind);
  EXPECT_FALSE(std::filesystem::exists(data + "staging/2Gis"));
}

// SIGKILL at moments spread over a run (its database answers a little late,
// so that a run takes a few seconds) and at its end, where the journal is
// written: -history still reads, shows the run before, and the journal is
// whole.
TEST(JournalProgram, AKilledRunLeavesAHistoryThatReads) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  test::TcpProxy proxy{test::Env("QEN_TEST_FB_SERVER"), std::stoi(test::Env("QEN_TEST_FB_PORT")), {40, -1, 0}};
  test::Installation inst("_jk" + std::to_string(getpid()), false);
  inst.WriteQenDb("127.0.0.1", std::to_string(proxy.port()));
  inst.WriteSettings("", "[2Gis]\nOUTPATH=" + out.path() + "\n");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(test::RunToEnd({QEN_PROGRAM, "-run=2Gis"}, inst.Environment()).status, 0) << inst.Log();
  const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (double part : {0.2, 0.5, 0.8, 0.95, 1.0}) {
    SCOPED_TRACE("SIGKILL after " + std::to_string(part * whole) + " s of " + std::to_string(whole));
    test::Child program({QEN_PROGRAM, "-run=2Gis"}, inst.Environment());
    std::this_thread::sleep_for(std::chrono::duration<double>(part * whole));
    program.Signal(SIGKILL);
    program.Wait(30);
    const test::Ended history = test::RunToEnd({QEN_PROGRAM, "-history=2Gis", "--json"}, inst.Environment());
    EXPECT_EQ(history.status, 0) << history.err;
    EXPECT_NE(history.out.find("\"outcome\":\"ok\""), std::string::npos) << history.out;
    EXPECT_EQ(test::Sql(inst.DataFolder() + "journal.sqlite", "PRAGMA integrity_check"), "ok\n");
  }
}

// What started a run is what the journal says: the tray's command, the
// schedule's minute, -run (one or several at a time).
TEST(JournalProgram, EachTriggerIsOnRecord) {
  if (!test::FixtureAvailable()) return;
  test::ExportHarness h;
  h.Settings("[2Gis]\nOUTPATH=" + h.out() + "\n", "ПОТОКОВ_ВЫГРУЗКИ=2");
  TMainForm& form = h.form();
  form.wait_after_run = nullptr;
  form.find_exporter = [](int) -> ExporterFn {
    return [](ExportEnv& env) { return RunSkeleton(env, FindTargetByCode("2Gis"), [](ExportRun&) {}); };
  };
  const int t = FindTargetByCode("2Gis"), am = FindTargetByCode("AM");
  form.RunExport(t, true);
  form.RunExport(t, false);
  form.ExportByIndex(t);
  // Two at a time (the pool's own environments); the stand-in exporter
  // records both as 2Gis.
  form.ExportMany({t, am}, kTriggerSchedule);
  ASSERT_NE(form.History(), nullptr);
  std::vector<std::string> triggers;
  for (const PastRun& r : form.History()->LastRuns("2Gis", 10, false)) triggers.push_back(r.trigger);
  const std::vector<std::string> expected{kTriggerSchedule, kTriggerSchedule, kTriggerRun, kTriggerSchedule, kTriggerTray};
  EXPECT_EQ(triggers, expected);
}

// The content guard as an administrator meets it: it compares with the
// journal's runs, holds a run with a small part of the usual rows (the
// receiver keeps what it had), -release delivers the held bytes and the
// journal says which trigger did what.
TEST(JournalProgram, TheGuardHoldsAgainstTheJournalAndReleaseDeliversTheHeldBytes) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  Program p("[2Gis]\nOUTPATH=" + out.path() + "\nMinRowsPercent=50\n");
  {
    // Three good nights of many more rows than the fixture has.
    Journal journal(p.JournalPath(), {});
    for (int k = 3; k >= 1; --k) {
      JournalRun past;
      past.code = "2Gis";
      past.trigger = kTriggerSchedule;
      past.started = std::chrono::system_clock::now() - std::chrono::hours(24 * k);
      past.ended = past.started + std::chrono::seconds(30);
      past.run_id = Journal::RunIdAt(past.started);
      past.rows = 1000000;
      ASSERT_TRUE(journal.Record(past));
    }
  }
  const Outcome held = p.Run("-run=2Gis");
  EXPECT_EQ(held.status, 1) << held.output;
  EXPECT_NE(held.output.find("Выгрузка задержана: строк "), std::string::npos) << held.output;
  EXPECT_NE(held.output.find(", обычно 1000000 (меньше 50 %)"), std::string::npos) << held.output;
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));

  const Outcome released = p.Run("-release=2Gis");
  ASSERT_EQ(released.status, 0) << released.output;
  const std::vector<JournalRun> runs = p.Runs();
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[0].trigger, kTriggerRelease);
  EXPECT_EQ(runs[0].status, RunStatus::kOk);
  EXPECT_EQ(runs[1].status, RunStatus::kHeld);
  ASSERT_EQ(runs[0].file_list.size(), 2u);
  for (const JournalFile& f : runs[0].file_list) EXPECT_EQ(FileSha256(out.path() + f.name), f.sha256) << f.name;
}
