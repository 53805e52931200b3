/*
 * Compares the settings with what their readers accept, and tells why a switched-on target is left
 * out. The tables give each numeric key its default, range and treatment beyond the range;
 * CheckKey tests the text against a row, and Used works out the value in effect for the message.
 * SwitchedOn, EarlierReason and the client list tests follow the conditions of ReadTarget in
 * settings.cpp without changing any settings. A change to a reader therefore needs the same change
 * here, or the messages will tell of a value the program does not use.
 */
#include "config/setting_checks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "config/settings.h"
#include "config/targets.h"
#include "core/codepage.h"
#include "core/format.h"
#include "core/ini.h"

namespace qen {
namespace {

// What a reader does with an integer outside the key's range.
enum class Beyond {
  kLow16,    // a SmallInt field keeps the low 16 bits
  kPort16,   // an FTP port keeps the low 16 bits; 0 then reads as the default
  kLow32,    // an Integer field keeps the low 32 bits
  kClamp,    // taken to the nearer bound
  kDefault,  // the default instead
  kAsIs,     // used as written
};

// Stands for no limit. Its negation is still a valid int64_t, which would not hold for the
// smallest value.
constexpr int64_t kNoBound = std::numeric_limits<int64_t>::max();

// One row of the tables. The range is what makes sense, which can be narrower than what the field
// holds: K_QNT=0 fits the field but is reported, and 0 is still the value used. An empty section
// means the caller names it, as for the keys each target has.
struct NumericKey {
  const char* section;
  const char* key;
  int64_t def;
  int64_t min, max;
  Beyond beyond;
  bool zero_ok = false;  // 0 means "the default behaviour" besides the range
};

// The settings file's keys as ReadSettings and the [Notify] reader take them.
const NumericKey kSettingsKeys[] = {
    {"PARAM", "K_QNT", 1, 1, 32767, Beyond::kLow16},
    {"PARAM", "КОНТРОЛЬ_СРОКА_ГОДНОСТИ", 1, -32768, 32767, Beyond::kLow16},
    {"PARAM", "PRICEPROPID", 0, -32768, 32767, Beyond::kLow16},
    {"PARAM", "DISC_FITDATE", 0, -kNoBound, kNoBound, Beyond::kAsIs},
    {"PARAM", "ПОТОКОВ_ВЫГРУЗКИ", 1, 1, 16, Beyond::kClamp},
    {"PARAM", "CatchUpMinutes", 0, 0, 1440, Beyond::kClamp},
    {"PZAK", "DEF_PZAK_QNT", -1, -32768, 32767, Beyond::kLow16},
    {"PriceVA", "КОД_GRP", 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
     Beyond::kLow32},
    {"PriceVA", "СПЕЦЦЕНА", 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
     Beyond::kLow32},
    {"Notify", "Timeout", 5, 1, 30, Beyond::kClamp},
};

// QenDB.ini's, as ReadInstallation takes them.
const NumericKey kInstallationKeys[] = {
    {"Db", "Port", 3050, 1, 65535, Beyond::kAsIs},
    {"Db", "StallTimeout", 300, 1, 24 * 3600, Beyond::kDefault},
    {"Db", "CachePages", 0, 50, 1000000, Beyond::kDefault, true},
};

// The FTP port of every target that delivers by FTP.
const NumericKey kFtpPort = {"", "Port", 21, 1, 65535, Beyond::kPort16};
// Every target's retries of its delivery and its row guard.
const NumericKey kTargetKeys[] = {
    {"", "RetryMinutes", 0, 0, 7 * 24 * 60, Beyond::kClamp},
    {"", "MinRowsPercent", 0, 0, 100, Beyond::kClamp},
};

// CachePages shows the use of zero_ok: 0 passes although min is 50, while 49 does not.
bool InRange(const NumericKey& k, int64_t v) { return (k.zero_ok && v == 0) || (v >= k.min && v <= k.max); }

// Must agree with the reader of the key. StallTimeout=90000 lies above 86400 and gives the default
// 300; RetryMinutes=-5 is clamped to 0.
int64_t Used(const NumericKey& k, int64_t v) {
  if (InRange(k, v)) return v;
  switch (k.beyond) {
    // Going through the unsigned type keeps the low 16 bits: 40000 becomes -25536.
    case Beyond::kLow16: return static_cast<int16_t>(static_cast<uint16_t>(v));
    case Beyond::kPort16: {
      // 65537 becomes port 1, while 65536 becomes 0 and so the default 21.
      const uint16_t port = static_cast<uint16_t>(v);
      return port == 0 ? k.def : port;
    }
    case Beyond::kLow32: return static_cast<int32_t>(static_cast<uint32_t>(v));
    case Beyond::kClamp: return std::clamp(v, k.min, k.max);
    case Beyond::kDefault: return k.def;
    case Beyond::kAsIs: break;
  }
  return v;
}

std::string RangeText(const NumericKey& k) {
  return std::string(k.zero_ok ? "0 или " : "") + std::to_string(k.min) + ".." + std::to_string(k.max);
}

// where is the label in the message and section the place to look, as "QenDB.ini [Db]" against
// "Db".
void CheckKey(const IniFile& ini, const std::string& where, const std::string& section, const NumericKey& k,
              std::vector<SettingProblem>& out) {
  const std::string value = ini.ReadString(section, k.key, "");
  if (value.empty()) return;
  const std::optional<int64_t> v = TryStrToInt(value);
  std::string why;
  // Text that is no integer reads as the default, so the default is what is shown as used.
  if (!v) why = "не целое число, используется " + std::to_string(Used(k, k.def));
  else if (!InRange(k, *v)) why = "допустимо " + RangeText(k) + ", используется " + std::to_string(Used(k, *v));
  else return;
  out.push_back({where, k.key, std::string(k.key) + "=" + value + " : " + why});
}

void CheckSmtpTls(const IniFile& ini, std::vector<SettingProblem>& out) {
  const std::string tls = ini.ReadString("Notify", "SmtpTls", "");
  if (tls.empty()) return;
  if (!SameTextI(tls, "none") && !SameTextI(tls, "required")) {
    // An unknown word is an error of the settings, so the warning flag stays false; the case of
    // the letters does not matter.
    out.push_back({"[Notify]", "SmtpTls", "SmtpTls=" + tls + " : допустимо none или required, используется required"});
  } else if (SameTextI(tls, "none") && !ini.ReadString("Notify", "User", "").empty() &&
             !SameTextI(ini.ReadString("Notify", "SmtpUrl", "").substr(0, 8), "smtps://")) {
    out.push_back({"[Notify]", "SmtpTls",
                   "SmtpTls=none : пароль почты (User=" + ini.ReadString("Notify", "User", "") +
                       ") передаётся серверу без шифрования",
                   true});
  }
}

}  // namespace

std::vector<SettingProblem> SettingProblems(const IniFile& settings, const IniFile& installation) {
  std::vector<SettingProblem> out;
  for (const NumericKey& k : kSettingsKeys) CheckKey(settings, "[" + std::string(k.section) + "]", k.section, k, out);
  // Port is read only when OUTPATH is exactly "FTP", so for a folder target a bad Port does no
  // harm and is not reported.
  for (int t = 0; t < TargetCount(); ++t)
    if (settings.ReadString(TargetCode(t), "OUTPATH", "") == "FTP")
      CheckKey(settings, "[" + TargetCode(t) + "]", TargetCode(t), kFtpPort, out);
  for (int t = 0; t < TargetCount(); ++t)
    for (const NumericKey& k : kTargetKeys) CheckKey(settings, "[" + TargetCode(t) + "]", TargetCode(t), k, out);
  // An unset deadline comes back as -1, which counts as a value here; only text that is no time
  // gives an empty optional and a problem.
  for (int t = 0; t < TargetCount(); ++t)
    if (!ReadDeadlineMinute(settings, t))
      out.push_back({"[" + TargetCode(t) + "]", "DeadlineTime",
                     "DeadlineTime=" + settings.ReadString(TargetCode(t), "DeadlineTime", "") +
                         " : ожидается время ЧЧ:ММ, срок не проверяется"});
  for (const NumericKey& k : kInstallationKeys)
    CheckKey(installation, "QenDB.ini [" + std::string(k.section) + "]", k.section, k, out);
  CheckSmtpTls(settings, out);
  return out;
}

bool SwitchedOn(const IniFile& settings, int t) {
  const std::string code = TargetCode(t);
  // The section has to exist because ВКЛ defaults to ДА: without that test every target the
  // settings do not mention would count as on. Any value but ДА, in any letter case, is off.
  return settings.SectionExists(code) && Utf8Upper(settings.ReadString(code, "ВКЛ", "ДА")) == "ДА";
}

// Uses the same two reads as ReadClientList, so the count is that of the list a run would get.
size_t ClientListSize(const IniFile& settings, int t) {
  const ClientListKind kind = Target(t).clients;
  const std::string section = TargetCode(t) + "_CLIENTS";
  if (kind == ClientListKind::None) return 0;
  return (kind == ClientListKind::Keys ? settings.ReadSection(section) : settings.ReadSectionValues(section)).size();
}

namespace {

// The reasons before the client list, as ReadSettings meets them.
std::string EarlierReason(const IniFile& settings, int t) {
  const std::string code = TargetCode(t);
  // Tested before the path, as in ReadTarget, so a target lacking both RUNTIME and OUTPATH is
  // reported for the schedule alone.
  if (settings.ReadString(code, "ПО_РАСПИСАНИЮ", "НЕТ") != "НЕТ" &&
      settings.ReadString("PARAM", "RUNTIME_" + code, "").empty())
    return "по расписанию без RUNTIME_" + code;
  if (settings.ReadString(code, "OUTPATH", "").empty()) return "не задан OUTPATH";
  return "";
}

}  // namespace

// The kind is tested as well because ClientListSize gives 0 for a target that has no list, which
// is no reason to leave it out.
bool LeftOutForEmptyClients(const IniFile& settings, int t) {
  return SwitchedOn(settings, t) && EarlierReason(settings, t).empty() &&
         Target(t).clients != ClientListKind::None && ClientListSize(settings, t) == 0;
}

std::string LeftOutReason(const IniFile& settings, int t) {
  // A switched-off target gives the same empty text as one that is kept; ask SwitchedOn to tell
  // them apart.
  if (!SwitchedOn(settings, t)) return "";
  if (std::string reason = EarlierReason(settings, t); !reason.empty()) return reason;
  if (LeftOutForEmptyClients(settings, t)) return "пустой список [" + TargetCode(t) + "_CLIENTS]";
  return "";
}

}  // namespace qen
