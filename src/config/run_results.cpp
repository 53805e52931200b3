/*
 * Keeps what runs left behind in one ini section and passes the end of a run on to the observers.
 * The functions that open the file do so afresh under RunResultsMutex, so nothing is cached and a
 * read with its following write is one step for other threads; ReadOutcome instead takes files its
 * caller opened and no lock. A run's end goes through TellRunEnded and TellEach to
 * RecordedResults, then through RecordExportResult to SaveExportResult, which takes the mutex a
 * second time on the same thread. MigrateResults has to take keys out of the settings file before
 * the old section there can be dropped.
 */
#include "config/run_results.h"

#include <cmath>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "config/targets.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/value.h"
#include "platform/system.h"

namespace qen {
namespace {
std::string Today() { return FormatDateTime("dd.mm.yyyy", DateTime::Now()); }

// Special options apply to a results file of its own; when the section lives in the settings file,
// the defaults stay, as ReadSettings opens that file too.
IniOptions ResultsOptions() {
  IniOptions o;
  if (SeparateResultsFile()) {
    o.new_file = IniEncoding::kUtf8;
    o.follow_link = false;
  }
  return o;
}
}  // namespace

bool SeparateResultsFile() { return platform::PackagedLayout(); }

std::string ResultsFileName() {
  if (!SeparateResultsFile()) return SettingsFileName();
  return platform::CommonAppDataDir() + platform::ExeNameWithoutExt() + TLogger::ExeSuffix() + "-results.ini";
}

IniFile OpenResults() { return IniFile(ResultsFileName(), ResultsOptions()); }

void MigrateResults() {
  if (!SeparateResultsFile()) return;
  std::lock_guard lock(RunResultsMutex());
  const std::string from = SettingsFileName(), to = ResultsFileName();
  try {
    IniFile settings(from);
    // The usual case once the section has been moved: it ends before the results file is opened.
    if (!settings.SectionExists(kResultSection)) return;
    IniFile results = OpenResults();
    std::vector<std::pair<std::string, std::string>> moved;
    // A key the results file already has wins, and the old copy goes with the section. If both
    // hold RUNDATE but only the settings hold RUNTIME, RUNTIME alone is moved.
    for (const std::string& key : settings.ReadSection(kResultSection))
      if (!results.Find(kResultSection, key)) moved.emplace_back(key, settings.ReadString(kResultSection, key, ""));
    // Copied first: a failure to rewrite the settings file then loses
    // nothing, and the next start copies nothing twice.
    if (!moved.empty()) results.WriteStrings(kResultSection, moved);
    // The count is 0 when the results file already had every key; the section is erased then as
    // well.
    TLogger::LogStrTime("Итоги выгрузок [" + std::string(kResultSection) + "] перенесены из " + from + " в " + to +
                        " (ключей: " + std::to_string(moved.size()) + ")");
    settings.EraseSection(kResultSection);
  } catch (const std::exception& e) {
    // A failed move does not stop the caller: ReadOutcome still looks into the settings file for
    // what was not moved.
    TLogger::LogStrTime("Ошибка переноса итогов выгрузок из " + from + " в " + to + " : " + e.what());
  }
}

// Each key falls back by itself to the settings file when the results file has none, and reads as
// empty when neither has it.
RecordedOutcome ReadOutcome(const IniFile& results, const IniFile& settings, int t) {
  const std::string code = TargetCode(t);
  auto read = [&](const std::string& key) {
    if (auto v = results.Find(kResultSection, key)) return *v;
    return settings.ReadString(kResultSection, key, "");
  };
  return {read(code + "OUTDT"), read(code + "OUTSTATUS")};
}

// A static inside the function is built on first use, so the mutex is ready whatever the order of
// initialization. It must stay recursive: TellEach holds it while RecordedResults writes through
// SaveExportResult, and a plain mutex would lock the thread against itself.
std::recursive_mutex& RunResultsMutex() {
  static std::recursive_mutex m;
  return m;
}

bool CanRunAt(const std::string& time_text) {
  std::lock_guard lock(RunResultsMutex());
  try {
    IniFile ini = OpenResults();
    if (ini.ReadString(kResultSection, "RUNDATE", "") != Today()) return true;
    // With today's RUNDATE and RUNTIME "09:00,13:30", "13:30" is refused and "14:00" allowed. The
    // plain search relies on the fixed "hh:mm" form.
    return ini.ReadString(kResultSection, "RUNTIME", "").find(time_text) == std::string::npos;
  } catch (const std::exception& e) {
    TLogger::LogStrTime(std::string("Ошибка контроля времени запуска : ") + e.what(), LogPriority::Error);
    // A file that cannot be read answers no, so no minute is served without a look at the record.
    return false;
  }
}

void RegisterRunTime(const std::string& time_text) {
  if (time_text.empty()) return;
  std::lock_guard lock(RunResultsMutex());
  try {
    IniFile ini = OpenResults();
    const std::string today = Today();
    // A new day starts the list over; day and list are written together.
    const bool same_day = ini.ReadString(kResultSection, "RUNDATE", "") == today;
    std::string list = same_day ? ini.ReadString(kResultSection, "RUNTIME", "") : "";
    if (!list.empty()) list += ",";
    std::vector<std::pair<std::string, std::string>> entries{{"RUNTIME", list + time_text}};
    // The date is written only when it changes: with yesterday's RUNDATE and RUNTIME "09:00",
    // registering "10:00" leaves "10:00" alone under today's date.
    if (!same_day) entries.emplace_back("RUNDATE", today);
    ini.WriteStrings(kResultSection, entries);
  } catch (const std::exception& e) {
    TLogger::LogStrTime(std::string("Ошибка регистрации времени запуска : ") + e.what(), LogPriority::Error);
  }
}

void SaveExportResult(int t, const std::string& result_text, double seconds, int attempt) {
  std::lock_guard lock(RunResultsMutex());
  IniFile ini = OpenResults();
  const std::string code = TargetCode(t);
  std::string status = kRecordedSuccess;
  if (!result_text.empty()) {
    status.clear();
    for (char c : result_text) {
      // The value has to fit one line of the ini file: a carriage return becomes a space and a
      // line feed is dropped, so "a\r\nb" is stored as "a b".
      if (c == '\r') status.push_back(' ');
      else if (c != '\n') status.push_back(c);
    }
  }
  // One replacement of the file: a kill never leaves the new time beside
  // the outcome of the run before.
  std::vector<std::pair<std::string, std::string>> keys{{code + "OUTDT", DateTimeToStr(DateTime::Now())},
                                                        {code + "OUTSTATUS", status}};
  if (seconds >= 0) {
    // Rounded once, to whole tenths, before splitting, so a carry comes out right: 59.96 gives 600
    // and "60.0". Built from integers, the text has a point in every locale.
    const long long tenths = std::llround(seconds * 10);
    keys.emplace_back(code + "OUTSECS", std::to_string(tenths / 10) + "." + std::to_string(tenths % 10));
  }
  if (attempt > 0) keys.emplace_back(code + "OUTATTEMPT", std::to_string(attempt));
  ini.WriteStrings(kResultSection, keys);
}

DateTime GetLastExportTime(int t) {
  std::lock_guard lock(RunResultsMutex());
  try {
    IniFile ini = OpenResults();
    auto v = TryStrToDateTime(ini.ReadString(kResultSection, TargetCode(t) + "OUTDT", ""));
    // A missing or unreadable time gives now, while an exception gives zero below; callers see two
    // different answers.
    return v ? *v : DateTime::Now();
  } catch (...) {
    return DateTime::Zero();
  }
}

double LastExportSeconds(int t) {
  std::lock_guard lock(RunResultsMutex());
  try {
    const IniFile ini = OpenResults();
    const std::string text = ini.ReadString(kResultSection, TargetCode(t) + "OUTSECS", "");
    if (text.empty()) return -1;
    const double seconds = Value::Text(text).AsDouble();
    // Written as >= 0 so that a NaN also ends as -1.
    return seconds >= 0 ? seconds : -1;
  } catch (...) {
    return -1;
  }
}

void RecordExportResult(int t, const std::string& result_text, double seconds, int attempt) {
  try {
    // The exception stops here, so the observers after this one in TellEach still hear of the run.
    SaveExportResult(t, result_text, seconds, attempt);
  } catch (const std::exception& e) {
    TLogger::LogStrTime(std::string("Ошибка записи результата выгрузки : ") + e.what(), LogPriority::Error);
  }
}

RunOutcome RunOutcome::OfResult(std::string result_text) {
  // Taken before the text is moved away in the return; read afterwards it might look empty and
  // pass for success.
  const RunStatus status = result_text.empty() ? RunStatus::kOk : RunStatus::kFailed;
  return {status, std::move(result_text)};
}

// Reads back what SaveExportResult wrote. Only the text is stored, so kHeld does not come back
// from here.
RunStatus RecordedStatus(const std::string& status) {
  if (status.empty()) return RunStatus::kNothingToDo;
  return status == kRecordedSuccess ? RunStatus::kOk : RunStatus::kFailed;
}

namespace {

// Calls the observers in order under the lock and gathers the work they return; the caller runs it
// later. Such work must own what it needs, since facts reach the observers by reference and may be
// gone by then.
std::function<void()> TellEach(const RunObservers& observers,
                               const std::function<std::function<void()>(RunObserver&)>& tell) {
  std::vector<std::function<void()>> then;
  {
    std::lock_guard lock(RunResultsMutex());
    for (const auto& observer : observers)
      if (auto work = tell(*observer)) then.push_back(std::move(work));
  }
  // With no work left the result is an empty function, which throws when called, so the caller
  // must test it first.
  if (then.empty()) return {};
  return [then] {
    for (const auto& work : then) work();
  };
}

}  // namespace

std::function<void()> TellRunEnded(const RunObservers& observers, const RunFacts& facts) {
  return TellEach(observers, [&](RunObserver& o) { return o.RunEnded(facts); });
}

std::function<void()> TellDeadlineMissed(const RunObservers& observers, const LateFacts& facts) {
  return TellEach(observers, [&](RunObserver& o) { return o.DeadlineMissed(facts); });
}

namespace {

// Writes at once, inside the lock, and leaves no later work, so the outcome is on file before the
// gathered work of other observers starts. A missed deadline keeps the default and is not
// recorded.
class RecordedResults : public RunObserver {
 public:
  std::function<void()> RunEnded(const RunFacts& facts) override {
    RecordExportResult(facts.t, facts.outcome.text, facts.duration_seconds, facts.attempt);
    return {};
  }
};

}  // namespace

std::shared_ptr<RunObserver> ResultsObserver() { return std::make_shared<RecordedResults>(); }

}  // namespace qen
