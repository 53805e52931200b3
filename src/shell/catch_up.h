#pragma once
// Catch-up of scheduled runs missed while the program was not running or
// the computer slept ([PARAM] CatchUpMinutes): at start, and whenever the
// wall clock has moved on much further than the steady clock between two
// ticks (a suspend, or the clock set forward), a target whose scheduled
// minute passed within the last CatchUpMinutes without a run runs once now.
// What "without a run" means comes from the run results, so it holds across
// restarts: the target's last export ended before that minute, and the
// minute is not among those the scheduler served.
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "core/datetime.h"

namespace qen {

// A scheduled minute of target t that passed without a run.
struct MissedRun {
  int t = 0;
  DateTime minute;  // the scheduled minute (seconds 0), perhaps of yesterday
};

// The enabled targets whose latest scheduled minute within the last
// `minutes` before `now` passed without a run, with that minute, in target
// order (a run after the latest has made good any before it). The minute of
// `now` itself is the tick's own to serve, and a target scheduled at it is
// left to the tick.
std::vector<MissedRun> FindMissedRuns(const TParam& params, const PerTarget<bool>& enabled, const DateTime& now,
                                      int minutes);

class CatchUp {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  // The wall clock gained this much on the steady clock between two ticks.
  static constexpr int kJumpSeconds = 60;

  // Told the time at every tick: the first tick and every jump make a
  // check due.
  void Notice(const DateTime& wall, SteadyTime steady);
  // When a check is due and the key is on: logs "Пропущенная по расписанию
  // выгрузка <name> (<hh:mm>) выполняется сейчас" and run(t) for each
  // missed run, one after another, until stop() says so. A scheduled minute
  // is caught up once per process, and one check runs a target at most
  // once.
  void RunDue(const TParam& params, const PerTarget<bool>& enabled, const std::function<void(int t)>& run,
              const std::function<bool()>& stop);

 private:
  std::optional<std::pair<DateTime, SteadyTime>> last_;
  std::optional<DateTime> due_;  // the moment the check was due from
  std::set<std::pair<int, int64_t>> done_;  // target, scheduled minute (ToSeconds)
};

}  // namespace qen
