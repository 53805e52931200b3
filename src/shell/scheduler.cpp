#include "shell/scheduler.h"

#include <vector>

#include "config/run_results.h"
#include "config/targets.h"
#include "core/format.h"
#include "core/log.h"
#include "shell/main_form.h"
#include "shell/retries.h"

namespace qen {

bool IsScheduledNow(const std::string& time_text, const std::string& run_time, int day_of_week) {
  if (run_time.find("," + time_text + ",") == std::string::npos) return false;
  if (run_time.find('#') == std::string::npos) return true;
  if (day_of_week < 1 || day_of_week > 7) return false;
  return run_time.find(DayNames()[static_cast<size_t>(day_of_week - 1)]) != std::string::npos;
}

TScheduler::TScheduler(TMainForm& form, Clock now, SteadyClock steady)
    : form_(form), now_(std::move(now)), steady_(std::move(steady)) {}

void TScheduler::Tick() {
  const DateTime now = now_();
  catch_up_.Notice(now, steady_());
  if (!form_.Busy()) {
    catch_up_.RunDue(
        form_.Params, form_.Enabled,
        [this](int t) {
          if (run_export) run_export(t);
          else form_.RunExport(t, false, kTriggerCatchUp);
        },
        stop_requested);
    deadlines_.Check(form_.Params, form_.Enabled, now, form_.Env().observers);
  }
  // One minute for the whole tick, however long its runs take.
  const std::string time_text = FormatDateTime("hh:nn", now);
  if (form_.Busy()) return;
  // Before the minute's runs: a retry whose end is this run gives up first.
  RunDueRetries(form_, now);
  if (!CanRunAt(time_text)) return;
  if (form_.Params.ExportThreads > 1 && !run_export) {
    TickTogether(time_text, now.DayOfWeek());
    return;
  }
  bool first = true;
  for (int i = 0; i < TargetCount(); ++i) {
    if (!IsScheduledNow(time_text, form_.Params.Targets[i].RunTime, now.DayOfWeek())) continue;
    if (stop_requested && stop_requested()) return;
    if (first) {
      TLogger::LogStrTime(std::string(50, '*'));
      TLogger::LogStrTime("***Запуск по расписанию. (" + time_text + ")");
      first = false;
    }
    if (!form_.Enabled[i]) continue;
    TLogger::LogStrTime("   " + TargetName(i));
    if (run_export) run_export(i);
    else form_.RunExport(i, false);
    RegisterRunTime(time_text);
  }
}

}  // namespace qen

namespace qen {

// The minute's targets, several at a time: the same log lines, then one
// request for all of them; the minute is served once they have ended.
void TScheduler::TickTogether(const std::string& time_text, int day_of_week) {
  std::vector<int> due;
  bool first = true;
  for (int i = 0; i < TargetCount(); ++i) {
    if (!IsScheduledNow(time_text, form_.Params.Targets[i].RunTime, day_of_week)) continue;
    if (first) {
      TLogger::LogStrTime(std::string(50, '*'));
      TLogger::LogStrTime("***Запуск по расписанию. (" + time_text + ")");
      first = false;
    }
    if (!form_.Enabled[i]) continue;
    TLogger::LogStrTime("   " + TargetName(i));
    due.push_back(i);
  }
  if (due.empty() || (stop_requested && stop_requested())) return;
  form_.ExportMany(due, kTriggerSchedule);
  RegisterRunTime(time_text);
}

}  // namespace qen
