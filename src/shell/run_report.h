#pragma once
// The end of every export run: the outcome recorded in "Результат", then,
// when the settings ask for them, the metrics file and the alerts. Nothing
// here changes the outcome of the run or raises.
#include "config/run_results.h"

namespace qen {

// Records the outcome (SaveExportResult; a failure to write it is logged),
// writes [Metrics] Dir's file and sends the [Notify] alerts: one on every
// failed run, one when a run succeeds after a failed one.
void RecordRunOutcome(const RunFacts& facts);

}  // namespace qen
