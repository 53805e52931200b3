#pragma once
// What the program remembers across restarts, in the section "Результат" of
// the results file: the minutes of today already served by the scheduler,
// and per target the time and outcome of its last export.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/ini.h"
#include "core/progress.h"

namespace qen {

inline constexpr const char* kResultSection = "Результат";

// The results file. In the packaged layout the settings in /etc stay as the
// administrator wrote them and the results go to the data folder:
// qenexport<ExeSuffix>-results.ini there (UTF-8 when the program makes it,
// never a link). Otherwise they are the settings file's own section.
std::string ResultsFileName();
bool SeparateResultsFile();
IniFile OpenResults();
// Packaged layout: moves the keys of [Результат] that the settings file
// still holds (from an older version) into the results file, keeping those
// the results file already has, then removes the section from the settings
// file; logs what it did. Only for the instance that holds the lock.
void MigrateResults();

// The recorded end time and outcome of target t as -status shows them
// (empty when absent). A settings file not yet migrated is read too.
struct RecordedOutcome {
  std::string when, status;
};
RecordedOutcome ReadOutcome(const IniFile& results, const IniFile& settings, int t);

// Held while the section is read or written: runs that go on at the same
// time record their outcomes one at a time, in the order they end (a
// thread may take it again while holding it).
std::recursive_mutex& RunResultsMutex();

// Whether the scheduler may still serve this minute ("hh:mm") today.
bool CanRunAt(const std::string& time_text);
// Records that the scheduler served this minute.
void RegisterRunTime(const std::string& time_text);
// Records the end of an export of target t; an empty text is success.
// seconds, when not negative, is how long the run took (key <code>OUTSECS);
// attempt, when positive, the delivery's attempt of a run whose files were
// kept for it (key <code>OUTATTEMPT). Raises when the settings file cannot
// be written.
void SaveExportResult(int t, const std::string& result_text, double seconds = -1, int attempt = 0);
// The same, for the end of a run: a failure to write is logged, not raised.
void RecordExportResult(int t, const std::string& result_text, double seconds = -1, int attempt = 0);
// End time of the last export of target t; now when there is none.
DateTime GetLastExportTime(int t);
// How long the last export of target t took, in seconds; -1 when none is
// recorded.
double LastExportSeconds(int t);

// How a run ended. Held (a delivery kept back for a look) and nothing to
// do (a run that found no work) are for the runs that can end so.
enum class RunStatus { kOk, kFailed, kHeld, kNothingToDo };

struct RunOutcome {
  RunStatus status = RunStatus::kOk;
  std::string text;  // the result text: empty when the run went well

  // An exporter's result text: empty is success, anything else a failure.
  static RunOutcome OfResult(std::string result_text);
  bool ok() const { return status == RunStatus::kOk; }
};

// What "Результат" holds for a run that went well.
inline constexpr const char* kRecordedSuccess = "Выполнено";
// A recorded status read back: the success word, a failure's text, or
// nothing recorded (which reads as nothing to do).
RunStatus RecordedStatus(const std::string& status);

// One file a run handed to its destination.
struct DeliveredFile {
  std::string path;     // where it lay when delivered (the temporary folder)
  std::string name;     // its file name
  std::string sub_dir;  // the folder below the output folder, as given
  int64_t bytes = 0;
};

// What started a run, as the records of runs keep it.
inline constexpr const char* kTriggerSchedule = "schedule";
inline constexpr const char* kTriggerTray = "tray";
inline constexpr const char* kTriggerRun = "run";  // -run on the command line
inline constexpr const char* kTriggerResend = "resend";
inline constexpr const char* kTriggerRetry = "retry";
inline constexpr const char* kTriggerCatchUp = "catch-up";
inline constexpr const char* kTriggerRelease = "release";

// What one run did, handed to the observers of its end.
struct RunFacts {
  int t = 0;
  RunOutcome outcome;
  // It ended by an error, not merely with departments that failed.
  bool ended_by_error = false;
  std::chrono::system_clock::time_point started;
  double duration_seconds = 0;
  int64_t rows = 0;    // rows fetched from the database by the run's queries
  int64_t files = 0;   // files delivered
  int64_t bytes = 0;   // their size
  std::string trigger = kTriggerRun;
  std::vector<DeliveredFile> delivered;  // in the order they were delivered
  std::vector<UnitRows> unit_rows;       // per department list (RunProgress::Units)
  // The delivery's attempt when the files were kept for it (1: the run's
  // own, 2 and on: retries; 0: delivered as made), and, for a failed one,
  // whether another attempt is planned.
  int attempt = 0;
  bool retry_pending = false;
};

// A target that delivered nothing by its [<code>] DeadlineTime.
struct LateFacts {
  int t = 0;
  std::string text;  // the deadline and the last delivery, as the alert tells it
  std::chrono::system_clock::time_point time;
};

// Hears the end of every run: the results, the log, the metrics file and
// the alerts each subscribe as one. Called in list order while the results
// are held (RunResultsMutex); what it returns is done after they are let
// go, so a slow receiver holds up no other run's record.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual std::function<void()> RunEnded(const RunFacts& facts) = 0;
  // Heard once a day per late target; most observers have nothing to add.
  virtual std::function<void()> DeadlineMissed(const LateFacts&) { return {}; }
};

using RunObservers = std::vector<std::shared_ptr<RunObserver>>;

// Tells every observer, under the results lock, and returns what they
// left to do.
std::function<void()> TellRunEnded(const RunObservers& observers, const RunFacts& facts);
std::function<void()> TellDeadlineMissed(const RunObservers& observers, const LateFacts& facts);

// Records the outcome in "Результат" (RecordExportResult).
std::shared_ptr<RunObserver> ResultsObserver();

}  // namespace qen
