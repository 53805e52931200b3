#include "shell/status_json.h"

#include <cstdio>

#include "config/targets.h"
#include "core/format.h"
#include "core/ini.h"
#include "export/json_text.h"
#include "config/run_results.h"

namespace qen {
namespace {

std::string Text(const std::string& value) {
  return value.empty() ? "null" : "\"" + JsonEscape(value) + "\"";
}

std::string Iso(const std::string& recorded) {
  auto dt = TryStrToDateTime(recorded);
  if (!dt) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02d\"", dt->year, dt->month, dt->day, dt->hour,
                dt->minute, dt->second);
  return buf;
}

}  // namespace

std::string StatusJson(const IniFile& ini) {
  std::string out = "[";
  bool first = true;
  for (int i = 0; i < TargetCount(); ++i) {
    const std::string code = TargetCode(i);
    const std::string when = ini.ReadString(kResultSection, code + "OUTDT", "");
    const std::string status = ini.ReadString(kResultSection, code + "OUTSTATUS", "");
    if (when.empty() && status.empty() && !ini.SectionExists(code)) continue;
    out += first ? "\n" : ",\n";
    first = false;
    out += "{\"code\":" + Text(code) + ",\"name\":" + Text(TargetName(i)) + ",\"time\":" + Iso(when) +
           ",\"recorded_time\":" + Text(when) + ",\"status\":" + Text(status) +
           ",\"success\":" + (status == "Выполнено" ? "true" : "false") + "}";
  }
  return out + (first ? "]\n" : "\n]\n");
}

}  // namespace qen
