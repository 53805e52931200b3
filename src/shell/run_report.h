#pragma once
// The end of every export run: the outcome recorded in "Результат", then,
// when the settings ask for them, the metrics file and the alerts. Nothing
// here changes the outcome of the run or raises.
#include <chrono>
#include <cstdint>
#include <string>

namespace qen {

// What one run did.
struct RunFacts {
  int t = 0;
  std::string result;  // the result text: empty for success
  std::chrono::system_clock::time_point started;
  double duration_seconds = 0;
  int64_t rows = 0;    // rows fetched from the database by the run's queries
  int64_t files = 0;   // files delivered
  int64_t bytes = 0;   // their size
};

// Records the outcome (SaveExportResult; a failure to write it is logged),
// writes [Metrics] Dir's file and sends the [Notify] alerts: one on every
// failed run, one when a run succeeds after a failed one.
void RecordRunOutcome(const RunFacts& facts);

}  // namespace qen
