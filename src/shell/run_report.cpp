#include "shell/run_report.h"

#include "config/targets.h"
#include "core/log.h"
#include "export/skeleton.h"
#include "shell/deadline.h"
#include "journal/journal.h"
#include "shell/metrics.h"
#include "shell/notify.h"

namespace qen {
namespace {

// Reads the outcome recorded before this run, so it must come before the
// results: "failed last time" is what "Результат" says, and so survives
// restarts.
class Alerts : public RunObserver {
 public:
  explicit Alerts(NotifySettings notify) : notify_(std::move(notify)) {}

  std::function<void()> RunEnded(const RunFacts& facts) override {
    std::string previous;
    try {
      previous = OpenResults().ReadString(kResultSection, TargetCode(facts.t) + "OUTSTATUS", "");
    } catch (const std::exception&) {
      // The results observer meets the same file and says what is wrong.
    }
    const bool failed = !facts.outcome.ok();
    // A retry that failed with more to come says nothing: the first
    // failure has been told, and so will the end.
    if (failed && facts.retry_pending && facts.attempt > 1) return {};
    if (!failed && RecordedStatus(previous) != RunStatus::kFailed) return {};
    Alert alert;
    alert.kind = facts.outcome.status == RunStatus::kHeld ? AlertKind::kHeld
                 : !failed                                 ? AlertKind::kRecovered
                 : facts.attempt > 1                       ? AlertKind::kGaveUp
                                                           : AlertKind::kFailed;
    alert.t = facts.t;
    alert.result = facts.outcome.text;
    alert.time = std::chrono::system_clock::now();
    return Send(alert);
  }

  std::function<void()> DeadlineMissed(const LateFacts& facts) override {
    return Send(Alert{AlertKind::kLate, facts.t, facts.text, facts.time});
  }

 private:
  std::function<void()> Send(const Alert& alert) const {
    return [notify = notify_, alert] {
      try {
        SendAlert(notify, alert);
      } catch (const std::exception& e) {
        TLogger::LogStrTime(std::string("Не удалось отправить оповещение : ") + e.what(), LogPriority::Warning);
      }
    };
  }

  NotifySettings notify_;
};

class MetricsFile : public RunObserver {
 public:
  explicit MetricsFile(std::string dir) : dir_(std::move(dir)) {}

  std::function<void()> RunEnded(const RunFacts& facts) override {
    Write([&] { WriteMetricsFile(dir_, TLogger::ExeSuffix(), facts); });
    return {};
  }

  std::function<void()> DeadlineMissed(const LateFacts& facts) override {
    Write([&] { WriteLateMetric(dir_, TLogger::ExeSuffix(), facts.t); });
    return {};
  }

 private:
  static void Write(const std::function<void()>& write) {
    try {
      write();
    } catch (const std::exception& e) {
      TLogger::LogStrTime(e.what(), LogPriority::Warning);
    }
  }

  std::string dir_;
};

}  // namespace

std::shared_ptr<const RunObservers> ProgramRunObservers(const IniFile& settings, const std::shared_ptr<Journal>& journal) {
  auto observers = std::make_shared<RunObservers>();
  NotifySettings notify;
  std::string metrics_dir;
  std::shared_ptr<RunObserver> delivery_times;
  try {
    notify = ReadNotifySettings(settings);
    metrics_dir = settings.ReadString("Metrics", "Dir", "");
    delivery_times = DeliveryTimesObserver(settings);
  } catch (const std::exception&) {
    // The settings reading says what is wrong with the file.
  }
  if (notify.Enabled()) observers->push_back(std::make_shared<Alerts>(notify));
  observers->push_back(ResultsObserver());
  if (delivery_times) observers->push_back(delivery_times);
  if (journal) observers->push_back(journal->Observer());
  if (!metrics_dir.empty()) observers->push_back(std::make_shared<MetricsFile>(metrics_dir));
  observers->push_back(LogObserver());
  return observers;
}

}  // namespace qen
