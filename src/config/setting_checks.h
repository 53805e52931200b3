#pragma once
// Settings that are read without complaint but make no sense, and targets
// that reading the settings leaves out: said by -check and in the log, so
// that nobody has to guess what the program made of them.
#include <cstddef>
#include <string>
#include <vector>

namespace qen {

class IniFile;

// A key whose value is not an integer or lies outside what it can mean (an
// error of the settings), or one that works but is unsafe (a warning).
struct SettingProblem {
  std::string where;  // "[PARAM]", "[2Gis]", "QenDB.ini [Db]"
  std::string key;
  std::string text;  // "K_QNT=0 : допустимо 1..32767, используется 0"
  bool warning = false;

  std::string Full() const { return where + " " + text; }
};

// The numeric keys of the settings file and of QenDB.ini, each as its
// reader takes it (a value that is no integer reads as the key's default,
// one beyond the field keeps its low bits, or is clamped, or defaulted):
// the ones whose value is not a plain integer within the key's range, with
// the value the program uses; an empty or absent key is no problem. Then
// [Notify] SmtpTls: an unknown value (taken as required), and "none" while
// a login is set (a warning: the password travels in the clear).
std::vector<SettingProblem> SettingProblems(const IniFile& settings, const IniFile& installation);

// Switched on in the settings file: a section of its own whose ВКЛ is not
// НЕТ.
bool SwitchedOn(const IniFile& settings, int t);

// Why reading the settings leaves switched-on target t out (so that
// -run=ALL and the scheduler skip it), or "" when it does not:
// "по расписанию без RUNTIME_<code>", "не задан OUTPATH" or
// "пустой список [<code>_CLIENTS]".
std::string LeftOutReason(const IniFile& settings, int t);
// True when the empty client list is the reason: a run of the target
// alone may well work (-check sees no error), only -run=ALL and the
// scheduler skip it.
bool LeftOutForEmptyClients(const IniFile& settings, int t);
// Entries of t's client list in the settings file (0 for a target without).
size_t ClientListSize(const IniFile& settings, int t);

}  // namespace qen
