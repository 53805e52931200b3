#pragma once
// What the program remembers across restarts, in the section "Результат" of
// the results file: the minutes of today already served by the scheduler,
// and per target the time and outcome of its last export.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/datetime.h"
#include "core/ini.h"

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
// seconds, when not negative, is how long the run took (key <code>OUTSECS).
// Raises when the settings file cannot be written.
void SaveExportResult(int t, const std::string& result_text, double seconds = -1);
// The same, for the end of a run: a failure to write is logged, not raised.
void RecordExportResult(int t, const std::string& result_text, double seconds = -1);
// End time of the last export of target t; now when there is none.
DateTime GetLastExportTime(int t);
// How long the last export of target t took, in seconds; -1 when none is
// recorded.
double LastExportSeconds(int t);

// What one run did, handed to whoever records its outcome.
struct RunFacts {
  int t = 0;
  std::string result;  // the result text: empty for success
  std::chrono::system_clock::time_point started;
  double duration_seconds = 0;
  int64_t rows = 0;    // rows fetched from the database by the run's queries
  int64_t files = 0;   // files delivered
  int64_t bytes = 0;   // their size
};

}  // namespace qen
