/*
 * Carries kept deliveries from their first failure to success, a final failure or the end of their
 * time. RunDueRetries finds the targets that have a retry folder and hands them to Work, which
 * loads the stored record, plans it if next_due is still zero, and then waits, gives up or makes
 * one attempt through RunKept. SaveKept writes the progress back and DropKept ends the retries, so
 * successive ticks share nothing but that folder. ReleaseHeld sends held files through the same
 * RunKept, but with no plan and no deadline.
 */
#include "shell/retries.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "config/targets.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "delivery/delivery_error.h"
#include "export/skeleton.h"
#include "export/staging.h"
#include "shell/main_form.h"
#include "shell/scheduler.h"

namespace qen {
namespace {

double Jitter() {
  // One generator per thread, so concurrent callers need no lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
}

std::string TimeText(int64_t seconds) { return FormatDateTime("dd.mm.yyyy hh:nn:ss", DateTime::FromSeconds(seconds)); }

// One delivery of kept files as a run of target t: the observers hear of
// it with the env's trigger. transient tells whether a failure may pass.
std::string RunKept(ExportEnv& env, int t, const KeptDelivery& kept, bool& transient) {
  transient = false;
  env.choices.made_rows = kept.rows;
  env.choices.made_units = kept.units;
  return RunSkeleton(env, t, [&](ExportRun& run) {
    try {
      run.DeliverKept(kept);
    } catch (const std::exception& e) {
      // The exception type is known only here, since RunSkeleton hands back plain text. The
      // rethrow is still needed for the run to end as a failure.
      transient = IsTransientFailure(e);
      throw;
    }
  });
}

// The end of a kept delivery's retries without one: told like an attempt
// that failed for good.
void GiveUp(TMainForm& form, int t, const KeptDelivery& kept, const std::string& why) {
  ExportEnv env = form.Env();
  env.trigger = kTriggerRetry;
  env.choices.attempt = kept.attempts + 1;
  env.choices.last_attempt = true;
  env.choices.made_rows = kept.rows;
  env.choices.made_units = kept.units;
  // The body does nothing but throw, so no delivery is tried and the reason reaches the observers
  // as the run's error.
  RunSkeleton(env, t, [&](ExportRun&) { throw Error(why); });
  DropKept(kept.folder);
}

// Plans a kept delivery the run has just left: the first failure now, the
// end after its minutes or at the next scheduled run, the first retry.
void Plan(TMainForm& form, int t, KeptDelivery& kept, const DateTime& now) {
  const int64_t at = now.ToSeconds();
  // Set once and then kept, because both the deadline and the first wait count from it. With
  // retry_minutes 10 and a first failure at 12:00:00, the deadline is 12:10:00 and the first retry
  // falls between 12:00:48 and 12:01:12.
  if (!kept.first_failed) kept.first_failed = at;
  kept.deadline = kept.first_failed + int64_t{kept.retry_minutes} * 60;
  if (kept.until_next_run)
    if (const int64_t next = NextScheduledRun(form.Params.Targets[t].RunTime, DateTime::FromSeconds(kept.first_failed));
        next && next < kept.deadline)
      kept.deadline = next;
  // A short RetryMinutes still gets its one retry, just before the end.
  kept.next_due = std::min(kept.first_failed + RetryDelaySeconds(std::max(kept.attempts, 1), Jitter()),
                           std::max(kept.deadline - 1, kept.first_failed));
  SaveKept(kept);
  TLogger::LogStrTime("Повтор доставки " + TargetName(t) + " : попытка " + std::to_string(kept.attempts + 1) + " в " +
                      TimeText(kept.next_due) + ", последний срок " + TimeText(kept.deadline));
}

// Works one target's kept delivery; true when it was delivered.
bool Work(TMainForm& form, int t, const DateTime& now) {
  const std::string folder = KeptFolder(kRetryKind, t);
  std::optional<KeptDelivery> kept = LoadKept(folder);
  if (!kept) {
    TLogger::LogStrTime("Повтор доставки " + TargetName(t) + " невозможен : нет описания файлов в " + folder,
                        LogPriority::Error);
    DropKept(folder);
    return false;
  }
  // Zero marks a delivery not yet planned. Planning must come before the checks below, which read
  // next_due and deadline.
  if (!kept->next_due) Plan(form, t, *kept, now);
  const int64_t at = now.ToSeconds();
  if (at < kept->next_due && at < kept->deadline) return false;
  // Once the deadline is reached no further attempt is made, even if one was due in the meantime,
  // for instance while the program was stopped.
  if (at >= kept->deadline) {
    GiveUp(form, t, *kept,
           "Повтор доставки прекращён после " + std::to_string(kept->attempts) + " попыток: " + kept->last_error);
    return false;
  }
  const int attempt = kept->attempts + 1;
  // The next one after a failure of this one; the last comes just before
  // the end, and with none left this one is the last.
  const int64_t next = std::min(at + RetryDelaySeconds(attempt, Jitter()), kept->deadline - 1);
  ExportEnv env = form.Env();
  env.trigger = kTriggerRetry;
  env.choices.attempt = attempt;
  // With a deadline of 1000, a failure at 990 leaves one more try at 999; at 999 next is 999 too,
  // so that attempt is the last.
  env.choices.last_attempt = next <= at;
  TLogger::LogStrTime("Повтор доставки " + TargetName(t) + " : попытка " + std::to_string(attempt));
  bool transient = false;
  const std::string result = RunKept(env, t, *kept, transient);
  if (result.empty()) {
    TLogger::LogStrTime("Доставка " + TargetName(t) + " выполнена с попытки " + std::to_string(attempt));
    DropKept(kept->folder);
    return true;
  }
  // A failure that will not pass by itself ends the retries at once, however much time is left.
  if (!transient || env.choices.last_attempt) {
    TLogger::LogStrTime("Повтор доставки " + TargetName(t) + " прекращён после " + std::to_string(attempt) +
                            " попыток",
                        LogPriority::Error);
    DropKept(kept->folder);
    return false;
  }
  kept->attempts = attempt;
  kept->next_due = next;
  const std::string prefix = ExportErrorPrefix(t);
  // Stored without the prefix because GiveUp's reason quotes it in the middle of a sentence.
  kept->last_error = result.starts_with(prefix) ? result.substr(prefix.size()) : result;
  SaveKept(*kept);
  TLogger::LogStrTime("Повтор доставки " + TargetName(t) + " : попытка " + std::to_string(attempt + 1) + " в " +
                      TimeText(next));
  return false;
}

}  // namespace

int64_t RetryDelaySeconds(int failures, double jitter) {
  static constexpr int kMinutes[] = {1, 2, 4, 8, 15};
  // Counts outside 1 to 5 use the nearest entry, so 0 waits like 1 and 9 like 5. Three failures
  // with jitter 0.5 give 240 * 1.1 = 264 seconds.
  const int minutes = kMinutes[std::clamp(failures, 1, 5) - 1];
  return std::llround(minutes * 60 * (1.0 + 0.2 * std::clamp(jitter, -1.0, 1.0)));
}

int64_t NextScheduledRun(const std::string& run_time, const DateTime& after) {
  if (run_time.empty()) return 0;
  // Starts at the next whole minute, so from 10:00:30 the search begins at 10:01 and a run at
  // 10:00 today is not found. Eight days cover each weekday at each time.
  const int64_t from = after.ToSeconds() / 60 + 1;
  for (int64_t minute = from; minute < from + 8 * 24 * 60; ++minute) {
    const DateTime at = DateTime::FromSeconds(minute * 60);
    if (IsScheduledNow(FormatDateTime("hh:nn", at), run_time, at.DayOfWeek())) return minute * 60;
  }
  return 0;
}

bool RetryPending(int t) { return FileExists(KeptFolder(kRetryKind, t) + "manifest"); }

std::vector<int> RunDueRetries(TMainForm& form, const DateTime& now, const std::vector<int>& only) {
  std::vector<int> delivered;
  for (int t = 0; t < TargetCount(); ++t) {
    if (!only.empty() && std::find(only.begin(), only.end(), t) == only.end()) continue;
    // Tests for the folder, not the manifest as RetryPending does, so that Work can report and
    // remove a folder whose manifest is gone. The substr cuts the trailing separator.
    if (!DirectoryExists(KeptFolder(kRetryKind, t).substr(0, KeptFolder(kRetryKind, t).size() - 1))) continue;
    // An exception is logged per target, so one broken delivery does not keep the others from
    // their turn.
    try {
      if (Work(form, t, now)) delivered.push_back(t);
    } catch (const std::exception& e) {
      TLogger::LogStrTime("Повтор доставки " + TargetName(t) + " : " + e.what(), LogPriority::Error);
    }
  }
  return delivered;
}

std::vector<int> WaitForRetries(TMainForm& form, const std::vector<int>& targets, const std::function<DateTime()>& now,
                                const std::function<bool(int milliseconds)>& sleep) {
  std::vector<int> delivered;
  for (;;) {
    std::vector<int> waiting;
    for (int t : targets)
      if (RetryPending(t)) waiting.push_back(t);
    // This return also protects the call below, where an empty list would mean all targets.
    if (waiting.empty()) return delivered;
    for (int t : RunDueRetries(form, now(), waiting)) delivered.push_back(t);
    if (!sleep(TScheduler::kIntervalMs)) return delivered;
  }
}

std::string ReleaseHeld(TMainForm& form, int t) {
  std::optional<KeptDelivery> held = LoadKept(KeptFolder(kHeldKind, t));
  if (!held) return "Нет задержанных файлов ИС " + TargetName(t);
  ExportEnv env = form.Env();
  env.trigger = kTriggerRelease;
  TLogger::LogStrTime("Доставка задержанных файлов " + TargetName(t) + " (-release)");
  bool transient = false;
  const std::string result = RunKept(env, t, *held, transient);
  // After a failure the held files stay, so the release can be repeated.
  if (result.empty()) DropKept(held->folder);
  return result;
}

}  // namespace qen
