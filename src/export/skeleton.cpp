#include "export/skeleton.h"

#include <sys/stat.h>

#include "config/run_results.h"
#include "config/targets.h"
#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/progress.h"
#include "db/connection.h"
#include "delivery/delivery.h"
#include "delivery/delivery_error.h"
#include "export/staging.h"

namespace qen {

ExportRun::ExportRun(ExportEnv& env, int t)
    : env_(env),
      t_(t),
      started_(std::chrono::system_clock::now()),
      started_steady_(std::chrono::steady_clock::now()) {}

ExportRun::~ExportRun() = default;

namespace {

// A check places nothing anywhere: its probe of the real destination is
// made separately, with a file of its own.
class NoDestination : public Destination {
 public:
  void Deliver(const std::string&, const std::string&) override {}
  void ReplaceFolderContents(const std::string&, const std::string&) override {}
};

}  // namespace

Destination& ExportRun::destination() {
  if (staging_) return *staging_;
  if (!env_.check && keeps_files()) {
    staging_ = std::make_unique<StagingDestination>(KeptFolder(kStagingKind, t_));
    return *staging_;
  }
  return real_destination();
}

Destination& ExportRun::real_destination() {
  // Built at the first delivery, once the settings checks have passed.
  if (!destination_) {
    if (env_.check) destination_ = std::make_unique<NoDestination>();
    else if (env_.make_destination) destination_ = env_.make_destination(env_.params, t_);
    else destination_ = MakeDestination(DeliveryOf(env_.params, t_));
  }
  return *destination_;
}

std::string ExportRun::name() const { return TargetName(t_); }

void ExportRun::CheckOutPath(bool quoted) const {
  if (!env_.params.Targets[t_].OutPath.empty()) return;
  throw Error(quoted ? "Не задан путь выгрузки для ИС \"" + name() + "\" " : "Не задан путь выгрузки для ИС " + name());
}

void ExportRun::CheckClients(bool quoted) const {
  if (!clients().empty()) return;
  throw Error(quoted ? "Не задан ни один отдел выгрузки для ИС \"" + name() + "\" "
                     : "Не задан ни один отдел выгрузки для ИС " + name());
}

void ExportRun::OpenDatabase() { env_.db.Open(); }

void ExportRun::Deliver(const std::string& file, const std::string& sub_dir) {
  destination().Deliver(file, sub_dir);
  CountDelivered(file, sub_dir);
}

void ExportRun::CountDelivered(const std::string& file, const std::string& sub_dir) {
  if (staging_ && !delivering_kept_) return;
  struct stat st;
  const int64_t bytes = stat(file.c_str(), &st) == 0 ? st.st_size : 0;
  const size_t slash = file.find_last_of('/');
  delivered_.push_back({file, slash == std::string::npos ? file : file.substr(slash + 1), sub_dir, bytes});
}

int64_t ExportRun::bytes_delivered() const {
  int64_t bytes = 0;
  for (const DeliveredFile& f : delivered_) bytes += f.bytes;
  return bytes;
}

// The progress count is started anew by every run (RunSkeleton) and kept after it.
int64_t ExportRun::RowsFetched() const { return RunProgress::Snapshot().rows; }

void ExportRun::AddWarning(const std::string& entry) {
  if (warnings_.empty()) warnings_ = "   ВНИМАНИЕ!\r\n   При выгрузке данных есть ошибки :";
  warnings_ += "\r" + entry;
}

void ExportRun::WarnNoData(const std::string& key, const std::string& closing) {
  AddWarning("Нет данных для выгрузки для отдела ИД = " + key + closing);
}

std::string ExportErrorPrefix(int t) { return "Ошибка выгрузки данных в \"" + TargetName(t) + "\" "; }

std::string RunSkeleton(ExportEnv& env, int t, const std::function<void(ExportRun&)>& body,
                        SkeletonOptions options) {
  std::string result;
  // A run that ended by an error, not merely with departments that failed.
  bool error = false;
  std::optional<RunOutcome> held;
  bool retry_pending = false;
  ExportRun run(env, t);
  RunProgress::Begin(TargetName(t));
  try {
    if (env.set_processing) env.set_processing(true);
    // Cleared first: a Tmp that is a link or a file is replaced by a folder.
    ClearFolder(env.tmp_dir, false);
    ForceFolder(env.tmp_dir);
    body(run);
    if (options.per_department) result = run.warnings();
    held = run.FinishKept();
  } catch (const std::exception& e) {
    result = ExportErrorPrefix(t) + e.what();
    error = true;
    if (!env.check) {
      retry_pending = run.KeepForRetry(e) || (env.choices.attempt > 0 && !env.choices.last_attempt &&
                                              IsTransientFailure(e));
    }
    if (options.per_department) result += "\r" + run.warnings();
  }
  // Before the busy flag's pause, which is no part of the run's work.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started_steady()).count();
  env.db.Close();
  RunProgress::End();
  if (env.set_processing) env.set_processing(false);
  if (env.check) return result;
  if (held) result = held->text;
  const bool made_before = env.choices.made_rows.has_value();
  RunFacts facts{t, held ? *held : RunOutcome::OfResult(result), error, run.started(), seconds,
                 made_before ? *env.choices.made_rows : run.RowsFetched(), run.files_delivered(),
                 run.bytes_delivered(), env.trigger, run.delivered(),
                 made_before ? env.choices.made_units : RunProgress::Units()};
  facts.attempt = env.choices.attempt > 0 ? env.choices.attempt : run.keeps_files() ? 1 : 0;
  facts.retry_pending = retry_pending;
  // Runs that go on at the same time are told one after another, whole:
  // the outcome, what the program adds to it and the failure's log line.
  if (auto then = TellRunEnded(env.observers ? *env.observers : DefaultRunObservers(), facts)) then();
  return result;
}

namespace {

class FailureLogLine : public RunObserver {
 public:
  std::function<void()> RunEnded(const RunFacts& facts) override {
    if (!facts.outcome.ok())
      TLogger::LogStrTime(facts.outcome.text, facts.ended_by_error ? LogPriority::Error : LogPriority::Warning);
    return {};
  }
};

}  // namespace

std::shared_ptr<RunObserver> LogObserver() { return std::make_shared<FailureLogLine>(); }

const RunObservers& DefaultRunObservers() {
  static const RunObservers observers{ResultsObserver(), LogObserver()};
  return observers;
}

}  // namespace qen
