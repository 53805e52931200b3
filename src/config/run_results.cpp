#include "config/run_results.h"

#include <cmath>

#include "config/settings.h"
#include "config/targets.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/value.h"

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
    TLogger::LogStrTime(std::string("Ошибка контроля времени запуска : ") + e.what());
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
    TLogger::LogStrTime(std::string("Ошибка регистрации времени запуска : ") + e.what());
  }
}

void SaveExportResult(int t, const std::string& result_text, double seconds) {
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
  if (seconds >= 0) {
    const long long tenths = std::llround(seconds * 10);
    ini.WriteString(kResultSection, code + "OUTSECS", std::to_string(tenths / 10) + "." + std::to_string(tenths % 10));
  }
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

double LastExportSeconds(int t) {
  std::lock_guard lock(RunResultsMutex());
  try {
    IniFile ini(SettingsFileName());
    const std::string text = ini.ReadString(kResultSection, TargetCode(t) + "OUTSECS", "");
    if (text.empty()) return -1;
    const double seconds = Value::Text(text).AsDouble();
    return seconds >= 0 ? seconds : -1;
  } catch (...) {
    return -1;
  }
}

void RecordExportResult(int t, const std::string& result_text, double seconds) {
  try {
    SaveExportResult(t, result_text, seconds);
  } catch (const std::exception& e) {
    TLogger::LogStrTime(std::string("Ошибка записи результата выгрузки : ") + e.what());
  }
}

}  // namespace qen
