/*
 * Works out which targets let their latest scheduled minute pass without a run, and runs them now.
 * Notice, told both clocks at a tick, puts the wall time into due_ at its first call or after a
 * jump; RunDue takes that moment out, has FindMissedRuns list the targets and calls run for them
 * in turn. Within one tick Notice has to come before RunDue, or the check waits for a later call.
 * done_ lives as long as the object.
 */
#include "shell/catch_up.h"

#include <string>

#include "config/run_results.h"
#include "config/targets.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"
#include "shell/scheduler.h"

namespace qen {

std::vector<MissedRun> FindMissedRuns(const TParam& params, const PerTarget<bool>& enabled, const DateTime& now,
                                      int minutes) {
  std::vector<MissedRun> missed;
  if (minutes <= 0) return missed;
  DateTime current = now;
  current.second = current.msec = 0;
  const std::string current_text = FormatDateTime("hh:nn", current);
  std::lock_guard lock(RunResultsMutex());
  try {
    const IniFile results = OpenResults();
    const std::string served_day = results.ReadString(kResultSection, "RUNDATE", "");
    const std::string served = results.ReadString(kResultSection, "RUNTIME", "");
    for (int t = 0; t < TargetCount(); ++t) {
      const std::string& list = params.Targets[t].RunTime;
      if (!enabled[t] || list.empty() || IsScheduledNow(current_text, list, current.DayOfWeek())) continue;
      // With now at 00:02 and minutes 5 this tries 00:01 back to 23:57, so weekday and date must
      // come from the minute tried, not from now.
      for (int back = 1; back <= minutes; ++back) {
        const DateTime minute = DateTime::FromSeconds(current.ToSeconds() - 60 * int64_t{back});
        const std::string text = FormatDateTime("hh:nn", minute);
        if (!IsScheduledNow(text, list, minute.DayOfWeek())) continue;
        // Only the latest scheduled minute counts: a run after it has made
        // good any before it.
        const bool was_served =
            served_day == FormatDateTime("dd.mm.yyyy", minute) && served.find(text) != std::string::npos;
        const auto last = TryStrToDateTime(results.ReadString(kResultSection, TargetCode(t) + "OUTDT", ""));
        if (!was_served && !(last && *last >= minute)) missed.push_back({t, minute});
        break;
      }
    }
  } catch (const std::exception& e) {
    // Without the results nobody can tell what ran: nothing is caught up.
    TLogger::LogStrTime(std::string("Ошибка контроля времени запуска : ") + e.what(), LogPriority::Error);
    missed.clear();
  }
  return missed;
}

void CatchUp::Notice(const DateTime& wall, SteadyTime steady) {
  if (!last_) {
    due_ = wall;
  } else {
    const int64_t wall_gain = wall.ToSeconds() - last_->first.ToSeconds();
    const int64_t steady_gain = std::chrono::duration_cast<std::chrono::seconds>(steady - last_->second).count();
    // A wall clock set back gives a negative difference, and a gain of exactly 60 is no jump
    // either.
    if (wall_gain - steady_gain > kJumpSeconds) due_ = wall;
  }
  last_ = {wall, steady};
}

void CatchUp::RunDue(const TParam& params, const PerTarget<bool>& enabled, const std::function<void(int t)>& run,
                     const std::function<bool()>& stop) {
  if (!due_) return;
  const DateTime from = *due_;
  // Cleared first: a check cut short by stop, or switched off by the settings, is not taken up
  // again at the next tick.
  due_.reset();
  if (params.CatchUpMinutes <= 0) return;
  for (const MissedRun& m : FindMissedRuns(params, enabled, from, params.CatchUpMinutes)) {
    if (stop && stop()) return;
    // Marked before the run, so a minute whose run fails is not tried again.
    if (!done_.insert({m.t, m.minute.ToSeconds()}).second) continue;
    TLogger::LogStrTime("Пропущенная по расписанию выгрузка " + TargetName(m.t) + " (" +
                        FormatDateTime("hh:nn", m.minute) + ") выполняется сейчас");
    run(m.t);
  }
}

}  // namespace qen
