#pragma once
// The skeleton every export run follows: busy flag, an emptied temporary
// folder, the settings checks, the database connection, the result text
// (empty for success, an error text, or the warnings of a per-department
// export), and the clean-up on every path with the outcome recorded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/run_history.h"
#include "config/run_results.h"
#include "config/settings.h"

namespace qen {

class TDbConnection;
class Destination;
class StagingDestination;
struct KeptDelivery;

// What the program chooses for its runs beyond the settings file.
struct RunChoices {
  // -run --accept: the content guard lets this run through.
  bool accept = false;
  // --dry-run: the files go straight to the destination given. Nothing is
  // kept for a retry or the content guard, so that a pending retry or held
  // files of the target stay as they are.
  bool dry_run = false;
  // A delivery kept for a retry also gives up when the target's next
  // scheduled run starts (not for -run --retry-for).
  bool retry_until_next_run = true;
  // The records of earlier runs the content guard compares with; none:
  // every run goes out, said once per target.
  std::shared_ptr<RunHistory> history;
  // A retry of a kept delivery: its attempt (2 for the first retry) and
  // whether it is the last one.
  int attempt = 0;
  bool last_attempt = false;
  // A delivery of kept files (a retry, a release): the rows of the run that
  // made them, for the records of runs.
  std::optional<int64_t> made_rows;
  std::vector<UnitRows> made_units;
};

// What a run needs from the program around it.
struct ExportEnv {
  const TParam& params;
  const std::string& tmp_dir;
  TDbConnection& db;
  std::function<void(bool)> set_processing;  // IsProcessing
  // Told of the end of the run, in order (the program's: alerts, results,
  // metrics, log); none given: the results and the log
  // (DefaultRunObservers).
  std::shared_ptr<const RunObservers> observers;
  // A preflight check, not a run: the body goes through its checks and
  // queries (which the caller has switched to prepare-only), but nothing
  // is delivered and no outcome is recorded or logged as a failure.
  bool check = false;
  // Where the run's files go; unset: MakeDestination (delivery/delivery.h).
  std::function<std::unique_ptr<Destination>(const TParam&, int t)> make_destination;
  // What started the run (kTriggerSchedule, kTriggerTray, ...), for the
  // records of runs.
  std::string trigger = kTriggerRun;
  RunChoices choices;
};

// The log line of a failed run: an error, or a warning when only
// departments failed.
std::shared_ptr<RunObserver> LogObserver();
// The results, then the log.
const RunObservers& DefaultRunObservers();

// One run of one target, handed to the exporter's body.
class ExportRun {
 public:
  ExportRun(ExportEnv& env, int t);
  ~ExportRun();

  int t() const { return t_; }
  const TParam& params() const { return env_.params; }
  TDbConnection& db() { return env_.db; }
  std::string name() const;
  // A file in the temporary folder.
  std::string TmpFile(const std::string& file_name) const { return env_.tmp_dir + file_name; }
  const std::string& tmp_dir() const { return env_.tmp_dir; }

  // The standard checks: "Не задан путь выгрузки для ИС <name>" and "Не
  // задан ни один отдел выгрузки для ИС <name>", or the quoted forms some
  // exporters use (the name in quotes with a blank after).
  void CheckOutPath(bool quoted = false) const;
  void CheckClients(bool quoted = false) const;
  const StringList& clients() const { return env_.params.Targets[t_].Clients; }

  // Opens the database connection (with the login of the last reading).
  void OpenDatabase();
  // Hands a file of the temporary folder to delivery (nothing in a check).
  void Deliver(const std::string& file, const std::string& sub_dir = "");
  // The run's destination, for an exporter that places its files itself
  // (it then calls CountDelivered).
  Destination& destination();
  // Counts a file delivered (Deliver does it; an exporter that places its
  // files itself calls it after each one). While the files are kept back
  // they count when they go out.
  void CountDelivered(const std::string& file, const std::string& sub_dir = "");

  // [<CODE>] RetryMinutes or MinRowsPercent: destination() keeps the files
  // in the data folder and they go out at the end of the body
  // (FinishKept).
  bool keeps_files() const;
  // The end of a body whose files were kept: the content guard (the held
  // outcome when it holds the run), then the delivery, which raises on
  // failure. Nothing to do when nothing was kept.
  std::optional<RunOutcome> FinishKept();
  // After a failure: a kept delivery that failed for a reason that may pass
  // waits for a retry (true); otherwise the kept copies go.
  bool KeepForRetry(const std::exception& failure);
  // Delivers files kept earlier (a retry, a release) to the real
  // destination, counting each.
  void DeliverKept(const KeptDelivery& kept);

  // Warning text of per-department exports.
  void AddWarning(const std::string& entry);
  // "Нет данных для выгрузки для отдела ИД = <key>" + closing literal.
  void WarnNoData(const std::string& key, const std::string& closing);
  const std::string& warnings() const { return warnings_; }

  // What the run did, for the monitoring of runs: database rows fetched,
  // files delivered and their bytes, wall clock and steady start.
  int64_t RowsFetched() const;
  int64_t files_delivered() const { return static_cast<int64_t>(delivered_.size()); }
  int64_t bytes_delivered() const;
  const std::vector<DeliveredFile>& delivered() const { return delivered_; }
  std::chrono::system_clock::time_point started() const { return started_; }
  std::chrono::steady_clock::time_point started_steady() const { return started_steady_; }

 private:
  ExportEnv& env_;
  int t_;
  Destination& real_destination();

  std::unique_ptr<Destination> destination_;
  std::unique_ptr<StagingDestination> staging_;
  bool delivering_kept_ = false;
  std::string warnings_;
  std::vector<DeliveredFile> delivered_;
  std::chrono::system_clock::time_point started_;
  std::chrono::steady_clock::time_point started_steady_;
};

struct SkeletonOptions {
  // Per-department exports return their warning text and append it to an
  // error text after "\r".
  bool per_department = false;
};

// Runs body inside the skeleton and returns the result text.
std::string RunSkeleton(ExportEnv& env, int t, const std::function<void(ExportRun&)>& body,
                        SkeletonOptions options = {});

// The error prefix of a result text: "Ошибка выгрузки данных в \"<name>\" ".
std::string ExportErrorPrefix(int t);

}  // namespace qen
