#pragma once
// -status --json: the recorded outcomes of [Результат] as JSON, for scripts
// and monitoring.
#include <string>

namespace qen {

class IniFile;

// A JSON array with one object per target that -status lists:
//   {"code":"2Gis","name":"2Gis","time":"2024-03-05T09:07:33+03:00",
//    "recorded_time":"05.03.2024 9:07:33","status":"Выполнено","success":true}
// time is the recorded local time in ISO 8601 with the year in four digits
// and the offset from UTC the local zone had then; both times and the
// status are null for a target never run, success is true only for the
// success word. Ends with a line feed.
std::string StatusJson(const IniFile& settings, const IniFile& results);
// The ISO 8601 form of a recorded local time ("05.03.2024 9:07:33" →
// "2024-03-05T09:07:33+03:00"); empty when it does not read as one.
std::string IsoLocalTime(const std::string& recorded);

}  // namespace qen
