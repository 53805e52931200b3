#pragma once
// The late warning ([<code>] DeadlineTime=HH:MM): once that time of the day
// has passed, a target that delivered nothing since its first scheduled
// minute of the day (since midnight without a run-time list) is late. It is
// said once per day: in the log, and to the observers of runs (an alert,
// the metrics file). The run results keep the day of the warning
// (<code>LATEDATE), so that a restart does not warn again, and the end of
// the last successful export (<code>OKDT), so that a failed run after a
// good one does not make the day late.
#include <memory>
#include <optional>
#include <string>

#include "config/run_results.h"
#include "config/settings.h"
#include "core/datetime.h"

namespace qen {

class IniFile;

// The first minute of the day that run_time names on day_of_week; nullopt
// when it names none that day.
std::optional<int> FirstScheduledMinute(const std::string& run_time, int day_of_week);

class DeadlineWatch {
 public:
  // Called by the scheduler's tick while no export runs: a run going on at
  // the deadline may still deliver in time. A target not scheduled that day,
  // or first scheduled at its deadline or later, is never late.
  void Check(const TParam& params, const PerTarget<bool>& enabled, const DateTime& now,
             const std::shared_ptr<const RunObservers>& observers);

 private:
  PerTarget<int64_t> decided_;  // per target, the day (DaysSinceEpoch) already decided
};

// Records <code>OKDT at the end of every successful run of a target with a
// DeadlineTime in these settings; null when no target has one.
std::shared_ptr<RunObserver> DeliveryTimesObserver(const IniFile& settings);

}  // namespace qen
