#pragma once
// The journal of deliveries: every run of a target and every file it handed
// to its destination (name, where, size, SHA-256, the server's last reply),
// in journal.sqlite of the data folder, with copies of the files kept for a
// while when [Journal] KeepDays asks for them. It never stops a delivery: a
// journal that cannot be written is logged and left, a corrupt one is moved
// aside and started afresh.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/run_history.h"
#include "config/run_results.h"
#include "core/ini.h"

namespace qen {

class Destination;
struct TParam;

// [Journal]: Enabled (default yes), HistoryDays (records, default 400),
// KeepDays (kept copies, default 0: none).
struct JournalSettings {
  static constexpr int kDefaultHistoryDays = 400;
  bool enabled = true;
  int history_days = kDefaultHistoryDays;
  int keep_days = 0;
};
JournalSettings ReadJournalSettings(const IniFile& settings);

struct JournalFile {
  std::string name, sub_dir;
  std::string replace_path;  // set when delivered by ReplaceFolderContents
  std::string destination;   // host and folder, or the output folder
  int64_t bytes = 0;
  std::string sha256;        // lower-case hex
  std::string reply;         // the server's last reply (FTP), else empty
  std::string kept;          // the kept copy, empty when none
};

struct JournalRun {
  std::string run_id, code, trigger;
  std::chrono::system_clock::time_point started, ended;
  int offset_minutes = 0;  // the local offset from UTC at the start
  RunStatus status = RunStatus::kOk;
  std::string result;      // the result text of the results file
  int64_t rows = 0, files = 0, bytes = 0;
  std::vector<UnitRows> units;
  std::vector<JournalFile> file_list;
};

// "2026-12-18T03:04:05+03:00": a time in the local offset the run had.
std::string IsoTime(std::chrono::system_clock::time_point t, int offset_minutes);
// The local offset from UTC at t, in minutes.
int LocalOffsetMinutes(std::chrono::system_clock::time_point t);
std::string OutcomeWord(RunStatus status);
// The SHA-256 of a file in lower-case hex; copy_to, when not empty, gets a
// copy of the bytes read (mode 0600, a new file; not synced: a copy torn
// by a crash fails its hash when it is sent again). Raises Error.
std::string FileSha256(const std::string& path, const std::string& copy_to = "");
// Where a delivery record sends: the output folder, or the server's scheme,
// host, port and folder; never a login.
std::string DestinationText(const struct DeliveryRecord& record, const std::string& sub_dir);
// The folder below the output folder that a file placed by
// ReplaceFolderContents as path lies in ("a\\b\\f.txt": "a/b"); the
// journal keeps it as the file's sub_dir.
std::string ReplacedFolder(const std::string& path);

class Journal : public std::enable_shared_from_this<Journal> {
 public:
  // path: the database file; its folder holds journal/<CODE>/<run id>/ for
  // kept copies. busy_ms: how long a write waits for another writer.
  Journal(std::string path, JournalSettings settings, int busy_ms = 10000);

  // journal.sqlite of the program's data folder.
  static std::string DefaultPath();
  const std::string& path() const { return path_; }
  const JournalSettings& settings() const { return settings_; }
  std::string KeptFolder(const std::string& code, const std::string& run_id) const;

  // Writes a run with its files and units, and prunes when a day has
  // passed since the last pruning. Never raises: false, with the reason
  // logged, when the journal could not be written.
  bool Record(const JournalRun& run);
  // The last runs (of code; every target when empty), newest first, with
  // their files when with_files. Raises Error when the journal cannot be
  // read; no journal file reads as no runs.
  std::vector<JournalRun> Runs(const std::string& code, int limit, bool successful_only, bool with_files = false);
  // The newest kept copy of a file (code, name, sub_dir), for a dry run's
  // comparison; nullopt when there is none.
  std::optional<JournalFile> LastKeptCopy(const std::string& code, const std::string& name, const std::string& sub_dir);
  // Removes records older than HistoryDays and kept copies older than
  // KeepDays (all of them when KeepDays is 0).
  void Prune(std::chrono::system_clock::time_point now);

  // A run's deliveries, collected by its recording destination and taken
  // by the observer at the run's end (one run of a target at a time).
  std::string BeginRun(int t);
  void AddDelivered(int t, JournalFile file);
  // Wraps what make builds so that every delivery is recorded.
  std::function<std::unique_ptr<Destination>(const TParam&, int)> RecordingDestinations(
      std::function<std::unique_ptr<Destination>(const TParam&, int)> make);
  std::shared_ptr<RunObserver> Observer();
  std::shared_ptr<RunHistory> History();
  // How long the target's last run took; -1 when none is on record.
  double LastSeconds(const std::string& code);

  // Made the run id of a run that starts at t ("20261218T030405.123Z").
  static std::string RunIdAt(std::chrono::system_clock::time_point t);

 private:
  // Runs' reading, one try.
  std::vector<JournalRun> ReadRuns(const std::string& code, int limit, bool successful_only, bool with_files);

  struct Pending {
    std::string run_id;
    std::vector<JournalFile> files;
  };
  friend class JournalObserver;
  Pending TakePending(int t);

  std::string path_;
  JournalSettings settings_;
  int busy_ms_;
  std::mutex mutex_;
  std::map<int, Pending> pending_;
};

}  // namespace qen
