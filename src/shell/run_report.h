#pragma once
// The end of every export run: the outcome recorded in "Результат", then,
// when the settings ask for them, the metrics file and the alerts. Nothing
// here changes the outcome of the run or raises.
#include <functional>

#include "config/run_results.h"

namespace qen {

// Records the outcome (SaveExportResult; a failure to write it is logged)
// and writes [Metrics] Dir's file. Returns the sending of the [Notify]
// alert that is due (one on every failed run, one when a run succeeds
// after a failed one), or nothing: the caller sends it once it has let go
// of the results, so that a slow receiver holds up no other run's record.
std::function<void()> RecordRunOutcome(const RunFacts& facts);

}  // namespace qen
