#include "config/run_results.h"

#include "config/settings.h"
#include "config/targets.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"

namespace qen {
namespace {
std::string Today() { return FormatDateTime("dd.mm.yyyy", DateTime::Now()); }
}  // namespace

std::recursive_mutex& RunResultsMutex() {
  static std::recursive_mutex m;
  return m;
}

bool CanRunAt(const std::string& time_text) {
  std::lock_guard lock(RunResultsMutex());
  try {
    IniFile ini(SettingsFileName());
    if (ini.ReadString(kResultSection, "RUNDATE", "") != Today()) return true;
    return ini.ReadString(kResultSection, "RUNTIME", "").find(time_text) == std::string::npos;
  } catch (const std::exception& e) {
    TLogger::LogStrTime(std::string("Ошибка контроля времени запуска : ") + e.what(), LogPriority::Error);
    return false;
  }
}

void RegisterRunTime(const std::string& time_text) {
  if (time_text.empty()) return;
  std::lock_guard lock(RunResultsMutex());
  try {
    IniFile ini(SettingsFileName());
    std::string today = Today();
    if (ini.ReadString(kResultSection, "RUNDATE", "") != today) {
      ini.WriteString(kResultSection, "RUNTIME", "");
      ini.WriteString(kResultSection, "RUNDATE", today);
    }
    std::string list = ini.ReadString(kResultSection, "RUNTIME", "");
    if (!list.empty()) list += ",";
    ini.WriteString(kResultSection, "RUNTIME", list + time_text);
  } catch (const std::exception& e) {
    TLogger::LogStrTime(std::string("Ошибка регистрации времени запуска : ") + e.what(), LogPriority::Error);
  }
}

void SaveExportResult(int t, const std::string& result_text) {
  std::lock_guard lock(RunResultsMutex());
  IniFile ini(SettingsFileName());
  const std::string code = TargetCode(t);
  ini.WriteString(kResultSection, code + "OUTDT", DateTimeToStr(DateTime::Now()));
  std::string status = "Выполнено";
  if (!result_text.empty()) {
    status.clear();
    for (char c : result_text) {
      if (c == '\r') status.push_back(' ');
      else if (c != '\n') status.push_back(c);
    }
  }
  ini.WriteString(kResultSection, code + "OUTSTATUS", status);
}

DateTime GetLastExportTime(int t) {
  std::lock_guard lock(RunResultsMutex());
  try {
    IniFile ini(SettingsFileName());
    auto v = TryStrToDateTime(ini.ReadString(kResultSection, TargetCode(t) + "OUTDT", ""));
    return v ? *v : DateTime::Now();
  } catch (...) {
    return DateTime::Zero();
  }
}

void RecordExportResult(int t, const std::string& result_text) {
  try {
    SaveExportResult(t, result_text);
  } catch (const std::exception& e) {
    TLogger::LogStrTime(std::string("Ошибка записи результата выгрузки : ") + e.what(), LogPriority::Error);
  }
}

}  // namespace qen
