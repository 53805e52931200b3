#pragma once
// Deliveries kept for a retry ([<CODE>] RetryMinutes, -run --retry-for):
// tried again from the data folder, without a new export, after 1, 2, 4,
// 8, 15, 15 ... minutes (±20 %), until the minutes have passed since the
// first failure or the target's next scheduled run starts. The state is on
// disk only (export/staging), so a restart goes on where it stopped. Each
// attempt ends like a run (trigger "retry"), so the results, the log, the
// alerts and the metrics hear of it; a release of held files likewise.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/datetime.h"

namespace qen {

class TMainForm;

// The wait before the next attempt after `failures` failed ones (1: the
// run's own), in seconds; jitter in [-1, 1] stretches it by up to 20 %.
int64_t RetryDelaySeconds(int failures, double jitter);

// The start (DateTime::ToSeconds) of the first minute after `after` that
// the run-time list names, within eight days; 0 when none.
int64_t NextScheduledRun(const std::string& run_time, const DateTime& after);

// Whether a delivery of target t waits for a retry.
bool RetryPending(int t);

// Plans the kept deliveries not yet planned and tries those due at now;
// only the targets in `only` when it is not empty. Returns the targets
// whose retries ended by a delivery.
std::vector<int> RunDueRetries(TMainForm& form, const DateTime& now, const std::vector<int>& only = {});

// -run --retry-for: ticks through the retries of targets until none is
// left (sleep between ticks; false from it stops waiting). Returns the
// targets that were delivered.
std::vector<int> WaitForRetries(TMainForm& form, const std::vector<int>& targets, const std::function<DateTime()>& now,
                                const std::function<bool(int milliseconds)>& sleep);

// -release=CODE: delivers the held files of target t (trigger "release")
// and returns the result text (empty on success).
std::string ReleaseHeld(TMainForm& form, int t);

}  // namespace qen
