/*
 * Lists the targets with their state in the settings, and words the error for an unknown code.
 * TargetListText goes through the target table once, asks StateOf for the two flags of each target
 * and formats them as a tab-separated line or a JSON object.
 */
#include "shell/target_list.h"

#include "config/targets.h"
#include "core/codepage.h"
#include "core/ini.h"
#include "formats/json_text.h"

namespace qen {
namespace {

struct TargetState {
  bool configured = false;
  bool enabled = false;
};

TargetState StateOf(const IniFile& ini, int t) {
  const TargetInfo& info = Target(t);
  TargetState s;
  // Without this return the default ДА below would show a target that has no section as enabled.
  if (!ini.SectionExists(info.code)) return s;
  // Upper-casing first lets "да" count as ДА; any other value means switched off.
  s.enabled = Utf8Upper(ini.ReadString(info.code, "ВКЛ", "ДА")) == "ДА";
  // A target that takes clients also needs a non-empty section named after its code, such as
  // 2Gis_CLIENTS; for ClientListKind::None that section is not looked at.
  s.configured = !ini.ReadString(info.code, "OUTPATH", "").empty() &&
                 (info.clients == ClientListKind::None || !ini.ReadSection(std::string(info.code) + "_CLIENTS").empty());
  return s;
}

const char* ClientsWord(ClientListKind kind) {
  switch (kind) {
    case ClientListKind::Keys: return "keys";
    case ClientListKind::Lines: return "lines";
    case ClientListKind::None: break;
  }
  return "none";
}

std::string Quoted(const std::string& text) { return "\"" + JsonEscape(text) + "\""; }

}  // namespace

std::string TargetListText(const IniFile& settings, bool json) {
  std::string out = json ? "[" : "Код\tИС\tФормат\tНастроена\tВключена\tСписок клиентов\tОписание\n";
  for (int t = 0; t < TargetCount(); ++t) {
    const TargetInfo& info = Target(t);
    const TargetState s = StateOf(settings, t);
    if (json) {
      // The comma goes before every object but the first, so none trails after the last.
      out += std::string(t ? "," : "") + "\n  {\"code\":" + Quoted(info.code) + ",\"name\":" + Quoted(info.name) +
             ",\"format\":" + Quoted(info.output_format) + ",\"description\":" + Quoted(info.description) +
             ",\"clients\":\"" + ClientsWord(info.clients) + "\",\"configured\":" + (s.configured ? "true" : "false") +
             ",\"enabled\":" + (s.enabled ? "true" : "false") + "}";
    } else {
      out += std::string(info.code) + "\t" + info.name + "\t" + info.output_format + "\t" + (s.configured ? "да" : "нет") +
             "\t" + (s.enabled ? "да" : "нет") + "\t" + ClientListKindText(info.clients) + "\t" + info.description + "\n";
    }
  }
  return json ? out + "\n]\n" : out;
}

std::string UnknownTargetText(const std::string& code) {
  std::string text = "Неизвестный код ИС: " + code;
  const std::vector<std::string> near = ClosestTargetCodes(code);
  // The first suggestion opens the bracket and later ones add a comma: two codes A and B give "
  // (может быть, A, B?)". With no suggestion the bracket is neither opened nor closed.
  for (size_t i = 0; i < near.size(); ++i) text += (i ? ", " : " (может быть, ") + near[i];
  return near.empty() ? text : text + "?)";
}

}  // namespace qen
