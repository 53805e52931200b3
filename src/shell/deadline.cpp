/*
 * Decides once a day whether a target with a deadline is late, and keeps the delivery times this
 * rests on. DeliveryTimes writes the end of a successful run to the results as OKDT;
 * DeadlineWatch::Check later has LateText compare that time with the first scheduled minute of the
 * day. Check remembers decided days in memory and given warnings in the results file. It reads and
 * marks the results under their mutex, then logs and tells the observers after releasing it.
 */
#include "shell/deadline.h"

#include <ctime>
#include <vector>

#include "config/targets.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"
#include "shell/scheduler.h"

namespace qen {
namespace {

std::string ClockText(int minute_of_day) {
  DateTime d;
  d.hour = minute_of_day / 60;
  d.minute = minute_of_day % 60;
  return FormatDateTime("hh:nn", d);
}

// std::tm counts years from 1900 and months from 0, hence the two corrections. localtime_r fills
// the caller's own tm, so threads do not share a buffer.
DateTime LocalTime(std::chrono::system_clock::time_point tp) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

// Whether t delivered since `since`; otherwise the late text: the deadline,
// the last delivery, and the last outcome when it was a failure.
std::optional<std::string> LateText(const IniFile& results, int t, const DateTime& since, int deadline) {
  const std::string code = TargetCode(t);
  std::optional<DateTime> delivered = TryStrToDateTime(results.ReadString(kResultSection, code + "OKDT", ""));
  const std::string status = results.ReadString(kResultSection, code + "OUTSTATUS", "");
  // Before OKDT was first written, the last run may say it.
  if (const auto last = TryStrToDateTime(results.ReadString(kResultSection, code + "OUTDT", ""));
      last && RecordedStatus(status) == RunStatus::kOk && (!delivered || *last > *delivered))
    delivered = last;
  // A delivery exactly at since is in time. With first minute 09:30, one that ended at 09:30
  // counts and one at 09:29 does not.
  if (delivered && *delivered >= since) return std::nullopt;
  std::string text = "срок " + ClockText(deadline) + ", " +
                     (delivered ? "последняя успешная выгрузка " + DateTimeToStr(*delivered)
                                : std::string("успешных выгрузок нет"));
  if (RecordedStatus(status) == RunStatus::kFailed) text += "\r\nПоследний результат: " + status;
  return text;
}

class DeliveryTimes : public RunObserver {
 public:
  explicit DeliveryTimes(PerTarget<bool> watched) : watched_(std::move(watched)) {}

  std::function<void()> RunEnded(const RunFacts& facts) override {
    // Failed runs leave OKDT as it was, so it keeps pointing at the last good delivery. The empty
    // function returned means there is no work left for the caller.
    if (!facts.outcome.ok() || !watched_[facts.t]) return {};
    const auto ended = facts.started + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                           std::chrono::duration<double>(facts.duration_seconds));
    try {
      OpenResults().WriteString(kResultSection, TargetCode(facts.t) + "OKDT", DateTimeToStr(LocalTime(ended)));
    } catch (const std::exception& e) {
      TLogger::LogStrTime(std::string("Ошибка записи результата выгрузки : ") + e.what(), LogPriority::Error);
    }
    return {};
  }

 private:
  PerTarget<bool> watched_;
};

}  // namespace

std::optional<int> FirstScheduledMinute(const std::string& run_time, int day_of_week) {
  std::optional<int> first;
  size_t start = 0;
  for (size_t comma; (comma = run_time.find(',', start)) != std::string::npos; start = comma + 1) {
    // Only what the scheduler matches: two digits, ":", two digits.
    const std::string token = run_time.substr(start, comma - start);
    if (token.size() != 5 || token[2] != ':' || !IsScheduledNow(token, run_time, day_of_week)) continue;
    // The list need not be sorted, so the smallest is kept: "12:00,09:30," gives 570 when both
    // apply that day.
    if (const auto minute = MinuteOfDay(token); minute && (!first || *minute < *first)) first = minute;
  }
  return first;
}

void DeadlineWatch::Check(const TParam& params, const PerTarget<bool>& enabled, const DateTime& now,
                          const std::shared_ptr<const RunObservers>& observers) {
  const int64_t today = now.DaysSinceEpoch();
  const int minute_now = now.hour * 60 + now.minute;
  for (int t = 0; t < TargetCount(); ++t) {
    const TargetSettings& target = params.Targets[t];
    const int deadline = target.DeadlineMinute;
    // A negative DeadlineMinute means no deadline. The decided_ test keeps later ticks of the same
    // day from opening the results file again.
    if (deadline < 0 || !enabled[t] || minute_now < deadline || decided_[t] == today) continue;
    // Without a run-time list the day counts from minute 0, midnight.
    const std::optional<int> first =
        target.RunTime.empty() ? std::optional<int>(0) : FirstScheduledMinute(target.RunTime, now.DayOfWeek());
    if (!first || *first >= deadline) continue;
    // Set before the results are read: an error there is logged once and the target is left alone
    // until the next day.
    decided_[t] = today;
    DateTime since = now;
    since.hour = *first / 60;
    since.minute = *first % 60;
    since.second = since.msec = 0;
    const std::string day = FormatDateTime("dd.mm.yyyy", now);
    std::optional<std::string> late;
    try {
      // Held only to the end of the try block, so the observers below are told without the lock.
      std::lock_guard lock(RunResultsMutex());
      IniFile results = OpenResults();
      if (results.ReadString(kResultSection, TargetCode(t) + "LATEDATE", "") == day) continue;
      late = LateText(results, t, since, deadline);
      // Kept before anyone is told: a crash after the alert sends no second.
      if (late) results.WriteString(kResultSection, TargetCode(t) + "LATEDATE", day);
    } catch (const std::exception& e) {
      TLogger::LogStrTime(std::string("Ошибка контроля срока выгрузки : ") + e.what(), LogPriority::Error);
      continue;
    }
    if (!late) continue;
    TLogger::LogStrTime("Выгрузка " + TargetName(t) + " не выполнена к сроку: " +
                            late->substr(0, late->find('\r')),
                        LogPriority::Warning);
    if (!observers) continue;
    // The observers hand back the sending as a function, possibly an empty one, and it is called
    // here at once.
    if (auto send = TellDeadlineMissed(*observers, LateFacts{t, *late, std::chrono::system_clock::now()})) send();
  }
}

std::shared_ptr<RunObserver> DeliveryTimesObserver(const IniFile& settings) {
  // A deadline that cannot be read, or a negative one, leaves the target unwatched.
  PerTarget<bool> watched;
  bool any = false;
  for (int t = 0; t < TargetCount(); ++t) {
    const auto deadline = ReadDeadlineMinute(settings, t);
    watched[t] = deadline && *deadline >= 0;
    any = any || watched[t];
  }
  if (!any) return nullptr;
  return std::make_shared<DeliveryTimes>(std::move(watched));
}

}  // namespace qen
