/*
 * Turns the settings file into TParam and holds the checks for values used in lists, rules and
 * file names. ReadSettings leads: it opens the file, runs the caller's hooks, has ReadTarget fill
 * each target and decide its enabled flag, reads the common keys and at last logs what
 * SettingProblems finds. A target's own keys are read through TargetKeys, which can also keep the
 * text of each value. Numbers out of range are cut or clamped and reading goes on, while the Check
 * functions throw Error; a std::exception during the reading comes back from ReadSettings as its
 * result text.
 */
#include "config/settings.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "config/setting_checks.h"
#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"
#include "platform/system.h"

namespace qen {

namespace {

// FTP timeouts in seconds from the environment (QEN_FTP_CONNECT_TIMEOUT,
// QEN_FTP_STALL_TIMEOUT): shorter ones for tests, longer ones for a very
// slow server. Without them the client's own defaults hold.
std::optional<int> TimeoutFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (!text) return std::nullopt;
  auto seconds = TryStrToInt(text);
  // Anything outside 1 to 3600 counts as not set, so "0" does not switch a timeout off but leaves
  // the client's default.
  if (!seconds || *seconds < 1 || *seconds > 3600) return std::nullopt;
  return static_cast<int>(*seconds);
}

}  // namespace

// The timeouts are looked up in the environment on each call, not kept with the settings.
DeliveryRecord DeliveryOf(const TParam& params, int t) {
  return {params.Targets[t].OutPath, params.Targets[t].FTP, TargetName(t),
          TimeoutFromEnvironment("QEN_FTP_CONNECT_TIMEOUT"), TimeoutFromEnvironment("QEN_FTP_STALL_TIMEOUT")};
}

// The part before the first '='; a line without one is all name.
std::string ListName(const std::string& line) {
  auto eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(0, eq);
}

// Split at the first '=' as well, so "a=b=c" has the value "b=c". Without '=' the value is empty,
// which the callers here treat as not a number.
std::string ListValue(const std::string& line) {
  auto eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// The name follows the executable, so a copy under another name reads a settings file of its own.
std::string SettingsFileName() {
  return platform::ConfigDir() + ChangeFileExt(ExtractFileName(platform::ExePath()), ".ini");
}

// Puts every time between two commas, so one can be searched for together with its commas: "09:00,
// 13:30" becomes ",09:00,13:30,". An empty text stays empty and so still means no times.
std::string NormalizeRunTime(const std::string& value) {
  if (value.empty()) return value;
  std::string s = value;
  if (s.back() != ',') s.push_back(',');
  if (s.front() != ',') s.insert(s.begin(), ',');
  return RemoveChars(s, " ");
}

// Takes "9:05" and "09:05", both 545; "9:5" fails because exactly two digits must follow the
// colon, and "24:00" because the hour ends at 23.
std::optional<int> MinuteOfDay(std::string_view text) {
  const std::string s = Trim(text);
  const size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2 || s.size() != colon + 3) return std::nullopt;
  // With only digits left around the colon, at most two on each side, std::stoi below cannot
  // throw.
  for (size_t i = 0; i < s.size(); ++i)
    if (i != colon && (s[i] < '0' || s[i] > '9')) return std::nullopt;
  const int hour = std::stoi(s.substr(0, colon)), minute = std::stoi(s.substr(colon + 1));
  if (hour > 23 || minute > 59) return std::nullopt;
  return hour * 60 + minute;
}

// Three answers: -1 for no deadline, 0 to 1439 for a minute of the day, and an empty optional for
// text that is no time. SettingProblems reports the last, while ReadTarget turns it into -1.
std::optional<int> ReadDeadlineMinute(const IniFile& ini, int t) {
  const std::string text = Trim(ini.ReadString(TargetCode(t), "DeadlineTime", ""));
  if (text.empty()) return -1;
  return MinuteOfDay(text);
}

namespace {

// Empty text is refused, which is what makes a lone sign fail in IsInteger and "5." or ".5" fail
// in IsNumber.
bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Checks the form, not the size: a number too long for any integer type passes too.
bool IsInteger(std::string_view s) {
  // The view below points into this trimmed copy, so the copy has to outlive it.
  std::string t = Trim(s);
  std::string_view v = t;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  return IsDigits(v);
}

// An optional sign, digits and at most one point with digits on both sides: "-2" and "1.5" pass,
// "1,5" and "1e3" do not.
bool IsNumber(std::string_view s) {
  std::string t = Trim(s);
  std::string_view v = t;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  auto sep = v.find('.');  // SQL reads only a point as the decimal separator
  if (sep == std::string_view::npos) return IsDigits(v);
  return IsDigits(v.substr(0, sep)) && IsDigits(v.substr(sep + 1));
}

[[noreturn]] void RaiseBadSetting(const std::string& setting, const std::string& value, const char* expected) {
  throw Error("Недопустимое значение параметра " + setting + " : \"" + value + "\". Ожидается " + expected);
}

}  // namespace

// Each item may have spaces around it, so "10, 20" passes. An empty item is refused, and with it
// an empty value, "1,,2" and a trailing comma; a caller for whom empty means not set has to test
// that first.
void CheckIdList(const std::string& setting, const std::string& value) {
  size_t pos = 0;
  size_t count = 0;
  while (true) {
    size_t comma = value.find(',', pos);
    std::string_view item = std::string_view(value).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (!IsInteger(item)) RaiseBadSetting(setting, value, "список целых чисел через запятую");
    ++count;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // The list goes into one IN (...), which the database refuses beyond this.
  if (count > kMaxIdListValues)
    throw Error("Слишком много значений в параметре " + setting + " : " + std::to_string(count) +
                " (база данных принимает не больше " + std::to_string(kMaxIdListValues) + " в одном списке)");
}

void CheckNumber(const std::string& setting, const std::string& value) {
  if (!IsNumber(value)) RaiseBadSetting(setting, value, "число");
}

// Both sides of the first '=' must be numbers: "10=2.5" passes, "10" fails on its empty value and
// "1=2=3" on the value "2=3".
void CheckRuleList(const std::string& setting, const StringList& lines) {
  for (const auto& line : lines) {
    if (!IsNumber(ListName(line)) || !IsNumber(ListValue(line)))
      RaiseBadSetting(setting, line, "строка вида число=число");
  }
}

// Both kinds of slash are refused on every platform, so a name that passes cannot hold a folder.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

void CheckFileNamePart(const std::string& setting, const std::string& name) {
  if (!IsPlainFileName(name)) throw Error("Недопустимое имя файла в параметре " + setting + " : \"" + name + "\"");
}

// Checks whole parts, not characters: "a/../b" is refused while "a..b/c" passes. Empty text and a
// leading separator are refused first.
bool IsRelativeSubPath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = path.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    // A doubled separator leaves an empty part, which names nothing.
    if (part == "." || part == "..") return false;
    // After the last part end is the size of the path, so this steps past it and ends the loop.
    pos = end + 1;
  }
  return true;
}

namespace {

// Keeps the low 16 bits, so 32768 becomes -32768; setting_checks.cpp tells of the same result
// under Beyond::kLow16.
int16_t SmallInt(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Only ДА, in any letter case, is yes; other words such as "1" or "true" are no, even when the
// default is ДА.
bool Yes(const IniFile& ini, const std::string& section, const std::string& key, const std::string& def) {
  return Utf8Upper(ini.ReadString(section, key, def)) == "ДА";
}

}  // namespace

// Without an own_ to write to, reading works the same and no text is kept. A key read twice keeps
// the later text.
void TargetKeys::Keep(const std::string& key, const std::string& text) const {
  if (own_) own_->key_texts_[key] = text;
}

std::string TargetKeys::String(const std::string& key, const std::string& def) const {
  std::string value = ini_.ReadString(section_, key, def);
  Keep(key, value);
  return value;
}
// What is kept is the number in use, not the text as written, so a value replaced by the default
// is kept as that default.
int64_t TargetKeys::Integer(const std::string& key, int64_t def) const {
  int64_t value = ini_.ReadInteger(section_, key, def);
  Keep(key, std::to_string(value));
  return value;
}
bool TargetKeys::Yes(const std::string& key, const std::string& def) const {
  // The namespace is needed: a plain Yes here would name this member function and not the free
  // one.
  bool value = qen::Yes(ini_, section_, key, def);
  Keep(key, value ? "да" : "нет");
  return value;
}

namespace {

// Takes only the names of the entries for the Keys kind and the whole lines otherwise. The check
// for a wrong kind gets the whole lines in both cases, and its finding is logged without changing
// the list.
void ReadClientList(const IniFile& ini, int i, ClientListKind kind, TParam& p) {
  std::string section = TargetCode(i) + "_CLIENTS";
  p.Targets[i].Clients = kind == ClientListKind::Keys ? ini.ReadSection(section) : ini.ReadSectionValues(section);
  const std::string wrong = ClientListKindProblem(i, ini.ReadSectionValues(section));
  if (!wrong.empty()) TLogger::LogStrTime(wrong, LogPriority::Warning);
}

// What a target's declaration adds to the common keys: its default file
// name, its client list (empty: the target stays off) and its own keys.
void ReadTargetSpecific(const IniFile& ini, int i, TParam& p, bool& enabled, const std::string& stamp) {
  const TargetInfo& t = Target(i);
  TargetSettings& target = p.Targets[i];
  // Needs OUTFNAME read already. All targets share the one stamp taken by ReadSettings, so default
  // names agree even if reading crosses a minute.
  if (t.default_file_ext && target.OutFileName.empty()) target.OutFileName = stamp + t.default_file_ext;
  if (t.clients != ClientListKind::None) {
    ReadClientList(ini, i, t.clients, p);
    // Only the flag changes and the target's own keys are still read below, so its settings are
    // complete should it be run alone.
    if (target.Clients.empty()) enabled = false;
  }
  if (t.read_own) t.read_own(TargetKeys(ini, t.code, &target.own), target);
}

// unconfigured: the codes of the targets without a section of their own
// that reading left off for want of an output path.
void ReadTarget(const IniFile& ini, int i, TParam& p, bool& enabled, const std::string& stamp,
                std::vector<std::string>& unconfigured) {
  const std::string code = TargetCode(i);
  const std::string name = TargetName(i);
  // On by default even without a section; a target the settings do not mention then usually drops
  // out below for want of a path.
  enabled = Yes(ini, code, "ВКЛ", "ДА");
  if (!enabled) return;
  p.Targets[i].RunTime = ini.ReadString("PARAM", "RUNTIME_" + code, "");
  bool scheduled = ini.ReadString(code, "ПО_РАСПИСАНИЮ", "НЕТ") != "НЕТ";
  if (scheduled && p.Targets[i].RunTime.empty()) {
    TLogger::LogStrTime("Не задан распорядок выгрузки для ИС " + name, LogPriority::Warning);
    enabled = false;
    // Leaving here keeps the fields below as they were, and a missing path goes unsaid;
    // EarlierReason follows the same order.
    return;
  }
  p.Targets[i].RunTime = NormalizeRunTime(p.Targets[i].RunTime);
  p.Targets[i].OutFileName = ini.ReadString(code, "OUTFNAME", "");
  p.Targets[i].OutPath = ini.ReadString(code, "OUTPATH", "");
  if (p.Targets[i].OutPath.empty()) {
    // Every target the settings never mention comes here: in the journal
    // they make one line together, a section without a path its own.
    if (ini.SectionExists(code)) {
      TLogger::LogStrTime(" Не задан путь выгрузки для ИС " + name, LogPriority::Warning);
    } else {
      TLogger::LogStrTimeFileOnly(" Не задан путь выгрузки для ИС " + name);
      unconfigured.push_back(code);
    }
    enabled = false;
    return;
  }
  // The exact word "FTP" is the switch between server and folder; any other text, "ftp" too, is
  // taken as a folder.
  if (p.Targets[i].OutPath != "FTP") {
    p.Targets[i].OutPath = NormalizePath(p.Targets[i].OutPath);
    ForceFolderNoRaise(p.Targets[i].OutPath);  // a failure shows up when the export delivers
    // Ends the folder with a delimiter, so a file name can be appended as it is.
    p.Targets[i].OutPath = AddPathDelim(p.Targets[i].OutPath);
  } else {
    TFTPParam& f = p.Targets[i].FTP;
    f.FtpHost = ini.ReadString(code, "Host", "");
    f.FtpPort = static_cast<uint16_t>(ini.ReadInteger(code, "Port", 21));
    // Tells a port that was written from the default: Port=21 and no Port both give 21, but only
    // the first sets this flag.
    f.FtpPortSet = TryStrToInt(ini.ReadString(code, "Port", "")).has_value();
    f.FtpUser = ini.ReadString(code, "User", "");
    f.FtpPassword = ini.ReadString(code, "Pass", "");
    f.FtpDir = ini.ReadString(code, "RemoteDir", "");
    if (f.FtpDir.empty()) f.FtpDir = "\\";
    f.Protocol = Trim(ini.ReadString(code, "Protocol", ""));
    f.TlsVerify = Utf8Upper(ini.ReadString(code, "TlsVerify", "ДА")) != "НЕТ";  // anything else keeps the check
    f.CAFile = ini.ReadString(code, "CAFile", "");
    f.KeyFile = ini.ReadString(code, "KeyFile", "");
    f.KeyPassphrase = ini.ReadString(code, "KeyPassphrase", "");
    f.KnownHosts = ini.ReadString(code, "KnownHosts", "");
  }
  p.Targets[i].IDPropSite = ini.ReadString(code, "ИД_СВОЙСТВА_САЙТ", "");
  p.Targets[i].DiscFitDateOn = Yes(ini, code, "СКИДКА_ПО_СРОКУ_ГОДНОСТИ", "ДА");
  p.Targets[i].DiscOff = Yes(ini, code, "ЦЕНА_БЕЗ_СКИДКИ", "НЕТ");
  p.Targets[i].PZAKOn = Yes(ini, code, "ПРЕДЗАКАЗ", "ДА");
  // Both off unless set: the files then go out as they are made.
  p.Targets[i].RetryMinutes = static_cast<int>(std::clamp<int64_t>(ini.ReadInteger(code, "RetryMinutes", 0), 0, 7 * 24 * 60));
  // Clamped while still 64 bits wide, then narrowed, so a huge value ends at 100 and does not
  // wrap.
  p.Targets[i].MinRowsPercent = static_cast<int>(std::clamp<int64_t>(ini.ReadInteger(code, "MinRowsPercent", 0), 0, 100));
  // A value that is no time of day is said by the settings checks.
  p.Targets[i].DeadlineMinute = ReadDeadlineMinute(ini, i).value_or(-1);
  // Comes last because it fills in a file name left empty above and may still switch the target
  // off.
  ReadTargetSpecific(ini, i, p, enabled, stamp);
}

}  // namespace

std::string ReadSettings(SettingsContext& ctx) {
  TParam& p = ctx.params;
  std::string error;
  if (ctx.tray_state) ctx.tray_state(true);
  TLogger::LogStrTime("Инициализация ...");
  // Set before anything can fail, so the folder name is there even when reading ends in an error.
  ctx.tmp_dir = TLogger::GetAppDir() + "Tmp/";
  try {
    const std::string file = SettingsFileName();
    if (!FileExists(file)) throw Error("Не найден файл конфигурации " + file);
    IniFile ini(file);
    // Runs on the open file before any key is taken here; an exception from it ends the reading
    // like any other error.
    if (ctx.read_more) ctx.read_more(ini);
    p.UserName = ini.ReadString("PARAM", "USERNAME", "TRV_USER");
    // The default is worked out even when PASSWORD is set, so without ctx.installation the
    // installation is read here in any case.
    p.Password = ini.ReadString("PARAM", "PASSWORD",
                                (ctx.installation ? *ctx.installation : ReadInstallation()).default_password);
    // Comes before the targets: if the test throws, none of them is read and its message becomes
    // the result.
    if (ctx.test_database) ctx.test_database(p.UserName, p.Password);

    const std::string stamp = FormatDateTime("dd_mm_yyyy__hh_nn", DateTime::Now());
    std::vector<std::string> unconfigured;
    for (int i = 0; i < TargetCount(); ++i) ReadTarget(ini, i, p, ctx.enabled[i], stamp, unconfigured);
    if (!unconfigured.empty()) {
      std::string codes;
      for (const std::string& code : unconfigured) codes = AddDelim(codes, ", ") + code;
      TLogger::JournalStr("Не настроены (нет раздела в файле настроек) ИС: " + std::to_string(unconfigured.size()) +
                          " из " + std::to_string(TargetCount()) + " (" + codes + ")");
    }

    p.MONTH_COUNT_SROKGODN = SmallInt(ini.ReadInteger("PARAM", "КОНТРОЛЬ_СРОКА_ГОДНОСТИ", 1));
    p.K_QNT = SmallInt(ini.ReadInteger("PARAM", "K_QNT", 1));
    p.ExCludeProps = ini.ReadString("PARAM", "ExcludeProps", "");
    p.PricePropId = SmallInt(ini.ReadInteger("PARAM", "PRICEPROPID", 0));
    p.PZAK_CNTRL_STOCK = Yes(ini, "PZAK_PARAMS", "КонтрольТЗ", "Нет");
    p.DiscFitDateOnAll = ini.ReadInteger("PARAM", "DISC_FITDATE", 0) != 0;
    // One after another unless asked; more than the database serves well
    // would only queue there.
    p.ExportThreads = static_cast<int>(std::clamp<int64_t>(ini.ReadInteger("PARAM", "ПОТОКОВ_ВЫГРУЗКИ", 1), 1, 16));
    p.CatchUpMinutes = static_cast<int>(std::clamp<int64_t>(ini.ReadInteger("PARAM", "CatchUpMinutes", 0), 0, 1440));

    TLogger::LogStrTime("***");
    TLogger::LogStrTime(p.DiscFitDateOnAll ? "  Приоритет скидки по сроку годности : ВКЛ "
                                           : "  Приоритет скидки по сроку годности : ОТКЛ");
    // Waits until all targets are read and lists only those still enabled.
    for (int i = 0; i < TargetCount(); ++i)
      if (Target(i).log_own && ctx.enabled[i]) Target(i).log_own(p.Targets[i]);

    p.DF_VALUE = ini.ReadSectionValues("DF_VALUE");
    // A positive quantity is what switches preorders on; absent, it is -1 and they are off. The
    // low 16 bits decide: 70000 becomes 4464.
    p.DEF_PZAK_QNT = SmallInt(ini.ReadInteger("PZAK", "DEF_PZAK_QNT", -1));
    if (p.DEF_PZAK_QNT > 0) p.PZAK_QNT = ini.ReadSectionValues("PZAK_QNT");
    TLogger::LogStrTime(p.DEF_PZAK_QNT > 0 ? "  Предзаказ : ВКЛ" : "  Предзаказ : ОТКЛ");

    p.USE_SUPPLIER_LIST = Yes(ini, "PZAK", "USE_SUPPLIER_LIST", "НЕТ");
    if (p.USE_SUPPLIER_LIST && p.DEF_PZAK_QNT > 0) {
      std::string list;
      for (const auto& line : ini.ReadSectionValues("PZAK_SUPPLIER")) {
        // The id is the part after '='. Lines "a=12", "b=x" and "c=0" give the list "12", since a
        // value that is no number reads as 0 and only positive ids are kept.
        int64_t id = TryStrToInt(ListValue(line)).value_or(0);
        if (id > 0) list = AddDelim(list, ",") + std::to_string(id);
      }
      p.PZAK_SUPPLIER_List = list;
      // A list without a usable id switches the filter off, so the flag is not left on with
      // nothing to filter by.
      if (list.empty()) p.USE_SUPPLIER_LIST = false;
    }
    if (p.DEF_PZAK_QNT > 0) {
      TLogger::LogStrTime(p.USE_SUPPLIER_LIST ? "  Предзаказ. Список поставщиков : ВКЛ (" + p.PZAK_SUPPLIER_List + ")"
                                              : std::string("  Предзаказ. Список поставщиков : ОТКЛ"));
      TLogger::LogStrTime(p.PZAK_CNTRL_STOCK ? "  Предзаказ. Контроль ТЗ : ВКЛ "
                                             : "  Предзаказ. Контроль ТЗ : ОТКЛ");
    }
    // Values that make no sense are taken as they always were, and said.
    const IniFile installation((ctx.installation ? *ctx.installation : ReadInstallation()).file);
    for (const SettingProblem& problem : SettingProblems(ini, installation))
      TLogger::LogStrTime("Предупреждение: " + problem.Full(), LogPriority::Warning);
  } catch (const std::exception& e) {
    // Values read before the failure stay in ctx.params, so a caller must look at the returned
    // text before using them; empty means success.
    error = std::string("Ошибка инициализации : ") + e.what();
  }
  TLogger::LogStrTime("Выполнено");
  // Placed after the catch, so the tray state is put back after a failed reading too.
  if (ctx.tray_state) ctx.tray_state(false);
  return error;
}

}  // namespace qen
