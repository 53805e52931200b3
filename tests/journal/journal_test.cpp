// The journal of deliveries on its own: what a run leaves on record, two
// writers at once, a journal that is locked, read-only, in the way, newer or garbage,
// a writer killed, pruning, and the recording destination's hashes and
// copies taken at delivery time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "config/settings.h"
#include "config/targets.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "journal/compare.h"
#include "journal/journal.h"
#include "shell/journal_commands.h"
#include "support/recording_destination.h"
#include "support/test_support.h"

using namespace qen;
using Clock = std::chrono::system_clock;

namespace {

// A file nobody may write: its mode for a user, the immutable flag for
// root, whom modes do not stop.
bool SetReadOnly(const std::string& path, bool on) {
  if (geteuid() != 0) return chmod(path.c_str(), on ? 0400 : 0600) == 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

JournalRun SampleRun(const std::string& code, Clock::time_point started, RunStatus status = RunStatus::kOk) {
  JournalRun r;
  r.code = code;
  r.run_id = Journal::RunIdAt(started);
  r.trigger = kTriggerSchedule;
  r.started = started;
  r.ended = started + std::chrono::seconds(3);
  r.offset_minutes = 180;
  r.status = status;
  r.result = status == RunStatus::kOk ? "" : "Ошибка";
  r.rows = 12;
  r.units = {{"1", 5}, {"3", 7}};
  r.file_list = {{"stock.dbf", "a", "", "/out/a/", 100, std::string(64, 'f'), "", ""}};
  r.files = 1;
  r.bytes = 100;
  return r;
}

}  // namespace

TEST(Journal, KeepsRunsWithFilesAndUnitsNewestFirst) {
  test::TempDir dir;
  Journal journal(dir / "journal.sqlite", {});
  const Clock::time_point t0 = Clock::now() - std::chrono::hours(2);
  ASSERT_TRUE(journal.Record(SampleRun("AM", t0)));
  ASSERT_TRUE(journal.Record(SampleRun("PL", t0 + std::chrono::minutes(1))));
  ASSERT_TRUE(journal.Record(SampleRun("AM", t0 + std::chrono::minutes(2), RunStatus::kFailed)));

  const std::vector<JournalRun> am = journal.Runs("AM", 10, false, true);
  ASSERT_EQ(am.size(), 2u);
  EXPECT_EQ(am[0].status, RunStatus::kFailed);
  EXPECT_EQ(am[0].result, "Ошибка");
  EXPECT_EQ(am[1].status, RunStatus::kOk);
  EXPECT_EQ(am[1].run_id, Journal::RunIdAt(t0));
  ASSERT_EQ(am[1].units.size(), 2u);
  EXPECT_EQ(am[1].units[1].unit, "3");
  EXPECT_EQ(am[1].units[1].rows, 7);
  ASSERT_EQ(am[1].file_list.size(), 1u);
  EXPECT_EQ(am[1].file_list[0].sub_dir, "a");
  EXPECT_EQ(journal.Runs("AM", 10, true).size(), 1u);
  EXPECT_EQ(journal.Runs("", 2, false).size(), 2u);
  EXPECT_EQ(journal.LastSeconds("PL"), 3);
  EXPECT_EQ(journal.LastSeconds("CFI"), -1);

  struct stat st;
  ASSERT_EQ(stat(journal.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::Sql(journal.path(), "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(test::Sql(journal.path(), "SELECT version FROM schema_version"), "1\n");
}

TEST(Journal, HistorySeamAndTimes) {
  test::TempDir dir;
  auto journal = std::make_shared<Journal>(dir / "journal.sqlite", JournalSettings{});
  const Clock::time_point t0 = Clock::from_time_t(1798000000);  // 2026-12-23T04:26:40Z
  journal->Record(SampleRun("AM", t0, RunStatus::kFailed));
  journal->Record(SampleRun("AM", t0 - std::chrono::hours(1)));
  const std::vector<PastRun> ok = journal->History()->LastRuns("AM", 5, true);
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].started, t0 - std::chrono::hours(1));
  EXPECT_EQ(ok[0].rows, 12);
  EXPECT_EQ(ok[0].trigger, kTriggerSchedule);
  EXPECT_EQ(journal->History()->LastRuns("AM", 5, false).size(), 2u);
  EXPECT_EQ(IsoTime(t0, 180), "2026-12-23T07:26:40+03:00");
  EXPECT_EQ(IsoTime(t0, -150), "2026-12-23T01:56:40-02:30");
}

// Several targets at a time each write their run: none is lost to a lock.
TEST(Journal, TwoWritersAtOnce) {
  test::TestInstall install;
  TLogger::Init(3, false);
  test::TempDir dir;
  Journal a(dir / "journal.sqlite", {}), b(dir / "journal.sqlite", {});
  const Clock::time_point t0 = Clock::now();
  std::atomic<int> failed{0};
  auto write = [&](Journal& j, const std::string& code) {
    for (int i = 0; i < 40; ++i)
      if (!j.Record(SampleRun(code, t0 + std::chrono::milliseconds(i)))) ++failed;
  };
  std::thread one(write, std::ref(a), "AM"), two(write, std::ref(b), "PL");
  one.join();
  two.join();
  EXPECT_EQ(failed, 0) << install.ReadLog();
  EXPECT_EQ(a.Runs("", -1, false).size(), 80u);
}

// What cannot be written is logged and the run goes on; garbage is moved
// aside and a fresh journal takes the run.
TEST(Journal, AJournalThatCannotBeWrittenStopsNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> spoil;
    bool recorded;       // the run is in a journal afterwards
    const char* logged;  // in the log
    std::function<void(const std::string& path)> mend = nullptr;  // before the folder goes
  };
  const Case cases[] = {
      {"read-only", [](const std::string& p) {
         ASSERT_TRUE(Journal(p, {}).Record(SampleRun("AM", Clock::now())));
         ASSERT_TRUE(SetReadOnly(p, true));
       }, false, "не записан", [](const std::string& p) { SetReadOnly(p, false); }},
      {"garbage", [](const std::string& p) { test::WriteFile(p, std::string(8192, 'x')); }, true, "повреждён"},
      {"in the way", [](const std::string& p) { mkdir(p.c_str(), 0700); }, false, "не записан"},
      {"newer", [](const std::string& p) {
         Journal(p, {}).Record(SampleRun("AM", Clock::now()));
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }, false, "новой версии 99"},
  };
  for (const Case& c : cases) {
    test::TestInstall install;
    TLogger::Init(3, false);
    const std::string path = Journal::DefaultPath();
    ForceFolder(ExtractFilePath(path));
    c.spoil(path);
    Journal journal(path, {}, 200);
    EXPECT_EQ(journal.Record(SampleRun("PL", Clock::now())), c.recorded) << c.name;
    EXPECT_NE(install.ReadLog().find(c.logged), std::string::npos) << c.name << ": " << install.ReadLog();
    if (c.recorded) {
      EXPECT_EQ(journal.Runs("PL", 5, false).size(), 1u) << c.name;
    }
    if (c.mend) c.mend(path);
  }
}

TEST(Journal, ALockedJournalGivesUpInItsTime) {
  test::TestInstall install;
  TLogger::Init(3, false);
  const std::string path = Journal::DefaultPath();
  Journal journal(path, {}, 300);
  ASSERT_TRUE(journal.Record(SampleRun("AM", Clock::now())));
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(journal.Record(SampleRun("AM", Clock::now())));
  EXPECT_NE(install.ReadLog().find("locked"), std::string::npos) << install.ReadLog();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_TRUE(journal.Record(SampleRun("AM", Clock::now())));
  EXPECT_EQ(journal.Runs("AM", 5, false).size(), 2u);
}

// A writer killed at any moment leaves a journal that reads, and -history
// works on it.
TEST(Journal, AWriterKilledLeavesAReadableJournal) {
  test::TestInstall install;
  const std::string path = Journal::DefaultPath();
  for (int delay_ms : {0, 7, 40}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Journal journal(path, {});
      for (int i = 0;; ++i) journal.Record(SampleRun("AM", Clock::now()));
    }
    // Killed while it writes, once it has written at least once.
    Journal reader(path, {});
    for (int i = 0; i < 1000 && reader.Runs("AM", 1, false).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(test::Sql(path, "PRAGMA integrity_check"), "ok\n");
    std::ostringstream out;
    EXPECT_EQ(HistoryCommand("AM", 3, false, out), 0);
    EXPECT_NE(out.str().find("schedule"), std::string::npos) << out.str();
  }
}

TEST(Journal, PrunesRecordsAndCopiesByTheirAge) {
  test::TempDir dir;
  JournalSettings settings;
  settings.history_days = 30;
  settings.keep_days = 5;
  Journal journal(dir / "journal.sqlite", settings);
  const Clock::time_point now = Clock::now();
  const Clock::time_point old = now - std::chrono::hours(24 * 40), middle = now - std::chrono::hours(24 * 10);
  for (Clock::time_point t : {old, middle, now}) {
    JournalRun r = SampleRun("AM", t);
    const std::string folder = journal.KeptFolder("AM", r.run_id) + "1/";
    std::filesystem::create_directories(folder);
    test::WriteFile(folder + "stock.dbf", "x");
    r.file_list[0].kept = folder + "stock.dbf";
    journal.Record(r);
  }
  journal.Prune(now);
  const std::vector<JournalRun> runs = journal.Runs("AM", 10, false, true);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].file_list[0].kept, "");
  EXPECT_EQ(runs[1].file_list[0].kept, "");
  EXPECT_TRUE(FileExists(journal.KeptFolder("AM", Journal::RunIdAt(now)) + "1/stock.dbf"));
  EXPECT_FALSE(std::filesystem::exists(journal.KeptFolder("AM", Journal::RunIdAt(middle))));
  EXPECT_FALSE(std::filesystem::exists(journal.KeptFolder("AM", Journal::RunIdAt(old))));
}

// A name reused for each department: every delivery is hashed and kept as
// it went, not as the temporary file ends up.
TEST(Journal, RecordsEachDeliveryAsItWent) {
  test::TestInstall install;
  JournalSettings settings;
  settings.keep_days = 3;
  auto journal = std::make_shared<Journal>(Journal::DefaultPath(), settings);
  std::vector<test::Delivered> delivered;
  TParam params;
  const int t = FindTargetByCode("PL");
  params.Targets[t].OutPath = "/srv/out";
  auto make = journal->RecordingDestinations(test::RecordInto(delivered));
  std::unique_ptr<Destination> destination = make(params, t);
  test::TempDir tmp;
  test::WriteFile(tmp / "spravka.sst", "first\r\n");
  destination->Deliver(tmp / "spravka.sst", "1");
  test::WriteFile(tmp / "spravka.sst", "second\r\n");
  destination->Deliver(tmp / "spravka.sst", "2");
  // A file placed as a folder's only one is found under its folder too.
  test::WriteFile(tmp / "spravka.sst", "third\r\n");
  destination->ReplaceFolderContents(tmp / "spravka.sst", "3\\spravka.sst");
  RunFacts facts;
  facts.t = t;
  facts.started = Clock::now();
  facts.trigger = kTriggerTray;
  if (auto then = journal->Observer()->RunEnded(facts)) then();

  const std::vector<JournalRun> runs = journal->Runs("PL", 1, false, true);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].trigger, kTriggerTray);
  EXPECT_EQ(runs[0].files, 3);
  EXPECT_EQ(runs[0].bytes, 22);
  ASSERT_EQ(runs[0].file_list.size(), 3u);
  EXPECT_EQ(runs[0].file_list[2].replace_path, "3\\spravka.sst");
  const std::pair<const char*, const char*> expected[] = {
      {"first\r\n", "1"}, {"second\r\n", "2"}, {"third\r\n", "3"}};
  for (size_t i = 0; i < 3; ++i) {
    const JournalFile& f = runs[0].file_list[i];
    EXPECT_EQ(f.sub_dir, expected[i].second);
    EXPECT_EQ(f.destination, std::string("/srv/out/") + expected[i].second + "/");
    EXPECT_EQ(test::ReadFile(f.kept), expected[i].first);
    test::WriteFile(tmp / "check", expected[i].first);
    EXPECT_EQ(f.sha256, FileSha256(tmp / "check"));
    const std::optional<JournalFile> last = journal->LastKeptCopy("PL", "spravka.sst", expected[i].second);
    ASSERT_TRUE(last.has_value()) << expected[i].second;
    EXPECT_EQ(last->kept, f.kept);
  }
}

// The published test vectors: nothing, one block, and more than the
// 64 KiB read at a time (a copy taken beside is the same bytes).
TEST(Journal, FileSha256GivesTheStandardDigests) {
  test::TempDir tmp;
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  int n = 0;
  for (const auto& [text, digest] : cases) {
    const std::string file = tmp / ("f" + std::to_string(n)), copy = tmp / ("c" + std::to_string(n++));
    test::WriteFile(file, text);
    EXPECT_EQ(FileSha256(file), digest) << text.size();
    EXPECT_EQ(FileSha256(file, copy), digest) << text.size();
    EXPECT_EQ(test::ReadFile(copy), text);
  }
}

TEST(Journal, DestinationTextNamesNoLogin) {
  DeliveryRecord ftp;
  ftp.OutPath = "FTP";
  ftp.FTP.FtpHost = "sftp://user:Secret-1@files.example.org";
  ftp.FTP.FtpDir = "\\in\\stock";
  ftp.FTP.FtpPassword = "Secret-2";
  EXPECT_EQ(DestinationText(ftp, "a\\b"), "sftp://files.example.org/in/stock/a/b/");
  ftp.FTP.FtpHost = "10.0.0.5";
  ftp.FTP.FtpPort = 2121;
  ftp.FTP.FtpPortSet = true;
  ftp.FTP.Protocol = "FTPS";
  EXPECT_EQ(DestinationText(ftp, ""), "ftps://10.0.0.5:2121/in/stock/");
}

TEST(Journal, ComparesRecordsAndLinesAsMultisets) {
  test::TempDir dir;
  // Two DBF files of records of 4 bytes: one changed, one moved.
  auto dbf = [](const std::vector<std::string>& records) {
    std::string header(33, '\0');
    header[4] = static_cast<char>(records.size());
    header[8] = 33;
    header[10] = 4;
    for (const std::string& r : records) header += r;
    return header + "\x1a";
  };
  test::WriteFile(dir / "a.dbf", dbf({" aaa", " bbb", " ccc"}));
  test::WriteFile(dir / "b.dbf", dbf({" ccc", " aaa", " bbx"}));
  test::WriteFile(dir / "a.txt", "one\r\ntwo\r\ntwo\r\nthree\r\n");
  test::WriteFile(dir / "b.txt", "two\nthree\nfour\nfive");
  const FileDifference records = CompareFiles(dir / "a.dbf", dir / "b.dbf");
  EXPECT_TRUE(records.records);
  EXPECT_EQ(std::make_tuple(records.added, records.removed, records.unchanged), std::make_tuple(1, 1, 2));
  const FileDifference lines = CompareFiles(dir / "a.txt", dir / "b.txt");
  EXPECT_FALSE(lines.records);
  EXPECT_EQ(std::make_tuple(lines.added, lines.removed, lines.unchanged), std::make_tuple(2, 2, 2));
}
