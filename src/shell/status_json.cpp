/*
 * Builds the JSON status array from the recorded outcomes. StatusJson walks the target table,
 * takes each target's time and status text from ReadOutcome and appends one object; the time goes
 * out twice, as recorded and through IsoLocalTime, which adds the zone offset.
 */
#include "shell/status_json.h"

#include <cstdio>
#include <ctime>

#include "config/run_results.h"
#include "config/targets.h"
#include "core/format.h"
#include "core/ini.h"
#include "formats/json_text.h"

namespace qen {
namespace {

// The quotes are added here, so an empty value comes out as a bare null and not as the string
// "null".
std::string Text(const std::string& value) {
  return value.empty() ? "null" : "\"" + JsonEscape(value) + "\"";
}

std::string Iso(const std::string& recorded) {
  const std::string iso = IsoLocalTime(recorded);
  return iso.empty() ? "null" : "\"" + iso + "\"";
}

}  // namespace

std::string IsoLocalTime(const std::string& recorded) {
  auto dt = TryStrToDateTime(recorded);
  if (!dt) return "";
  // The zone's offset at that moment (summer time included), as the zone
  // database knows it; whole minutes, as ISO 8601 writes them.
  std::tm tm{};
  // struct tm counts years from 1900 and months from 0: 05.03.2024 becomes 124, 2, 5.
  tm.tm_year = dt->year - 1900;
  tm.tm_mon = dt->month - 1;
  tm.tm_mday = dt->day;
  tm.tm_hour = dt->hour;
  tm.tm_min = dt->minute;
  tm.tm_sec = dt->second;
  // -1 makes mktime work out whether summer time applied; 0 would claim standard time for a summer
  // date too.
  tm.tm_isdst = -1;
  long offset = 0;
  // mktime may normalise tm, so the text below is printed from dt and only the offset is taken
  // from tm. If it fails, the offset stays 0 and prints as +00:00.
  if (std::mktime(&tm) != static_cast<std::time_t>(-1)) offset = tm.tm_gmtoff;
  // The sign is dropped before dividing and printed separately: -12600 seconds gives 210 minutes,
  // written -03:30.
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", dt->year, dt->month, dt->day, dt->hour,
                dt->minute, dt->second, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return buf;
}

std::string StatusJson(const IniFile& ini, const IniFile& results) {
  std::string out = "[";
  bool first = true;
  for (int i = 0; i < TargetCount(); ++i) {
    const std::string code = TargetCode(i);
    const auto [when, status] = ReadOutcome(results, ini, i);
    // A target whose section was removed is still listed as long as it has a recorded time or
    // status.
    if (when.empty() && status.empty() && !ini.SectionExists(code)) continue;
    out += first ? "\n" : ",\n";
    first = false;
    out += "{\"code\":" + Text(code) + ",\"name\":" + Text(TargetName(i)) + ",\"time\":" + Iso(when) +
           ",\"recorded_time\":" + Text(when) + ",\"status\":" + Text(status) +
           ",\"success\":" + (RecordedStatus(status) == RunStatus::kOk ? "true" : "false") + "}";
  }
  return out + (first ? "]\n" : "\n]\n");
}

}  // namespace qen
