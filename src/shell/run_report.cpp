#include "shell/run_report.h"

#include "config/settings.h"
#include "config/targets.h"
#include "core/ini.h"
#include "core/log.h"
#include "shell/metrics.h"
#include "shell/notify.h"
#include "config/run_results.h"

namespace qen {
namespace {

// A recorded outcome that is neither absent nor the success word.
bool RecordedFailure(const std::string& status) { return !status.empty() && status != "Выполнено"; }

}  // namespace

std::function<void()> RecordRunOutcome(const RunFacts& facts) {
  // The settings as they are now, and the outcome recorded before this run:
  // "failed last time" is what [Результат] says, so it survives restarts.
  std::string previous_status;
  NotifySettings notify;
  std::string metrics_dir;
  try {
    IniFile ini(SettingsFileName());
    previous_status = OpenResults().ReadString(kResultSection, TargetCode(facts.t) + "OUTSTATUS", "");
    notify = ReadNotifySettings(ini);
    metrics_dir = ini.ReadString("Metrics", "Dir", "");
  } catch (const std::exception&) {
    // SaveExportResult below meets the same file and says what is wrong.
  }
  RecordExportResult(facts.t, facts.result, facts.duration_seconds);
  if (!metrics_dir.empty()) {
    try {
      WriteMetricsFile(metrics_dir, TLogger::ExeSuffix(), facts);
    } catch (const std::exception& e) {
      TLogger::LogStrTime(e.what(), LogPriority::Warning);
    }
  }
  const bool failed = !facts.result.empty();
  if (!notify.Enabled() || !(failed || RecordedFailure(previous_status))) return {};
  Alert alert;
  alert.recovered = !failed;
  alert.t = facts.t;
  alert.result = facts.result;
  alert.time = std::chrono::system_clock::now();
  return [notify, alert] {
    try {
      SendAlert(notify, alert);
    } catch (const std::exception& e) {
      TLogger::LogStrTime(std::string("Не удалось отправить оповещение : ") + e.what(), LogPriority::Warning);
    }
  };
}

}  // namespace qen
