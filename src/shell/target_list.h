#pragma once
// --list-targets: every target of the table with what it delivers and how
// the settings file has it, so that an operator can find a code without
// the documentation. Reads the settings file only; no database.
#include <string>

namespace qen {

class IniFile;

// One line per target, tab-separated, after a header line: code, name,
// output format, configured, switched on, client list, description. With
// json, an array of objects instead:
//   {"code":"2Gis","name":"2Gis","format":"CSV ;","description":"...",
//    "clients":"keys","configured":true,"enabled":true}
// configured: a section of its own with an OUTPATH and, where the target
// takes one, a client list; enabled: that section's ВКЛ is ДА (the default).
std::string TargetListText(const IniFile& settings, bool json);

// "Неизвестный код ИС: 2Gys (может быть, 2Gis?)": for -run and -check.
std::string UnknownTargetText(const std::string& code);

}  // namespace qen
