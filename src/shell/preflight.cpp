#include "shell/preflight.h"

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <string_view>
#include <vector>

#include "config/setting_checks.h"
#include "config/settings.h"
#include "config/targets.h"
#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "delivery/delivery.h"
#include "exporters/registry.h"
#include "platform/system.h"
#include "shell/main_form.h"

namespace qen {
namespace {

// Lines of a run's result that say no more than that the check read no
// rows: its queries have empty results, so "no data" is what it expects.
bool EmptyResultOutcome(const std::string& line) { return line.find("Нет данных для выгрузки") != std::string::npos; }

// Lines of a message joined by "; ", for a line of the report.
std::string OneLine(std::string_view text) {
  std::string out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find_first_of("\r\n", from);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(from, end - from));
    from = end + 1;
    if (!line.empty()) out += (out.empty() ? "" : "; ") + line;
  }
  return out;
}

// The run's result without what an empty result explains, on one line.
std::string CheckReason(const std::string& result, int t) {
  std::string text = result;
  const std::string prefix = ExportErrorPrefix(t);
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  std::string reason;
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find_first_of("\r\n", from);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(std::string_view(text).substr(from, end - from));
    from = end + 1;
    if (line.empty() || line == "ВНИМАНИЕ!" || line == "При выгрузке данных есть ошибки :") continue;
    if (EmptyResultOutcome(line)) continue;
    reason += (reason.empty() ? "" : "; ") + line;
  }
  return reason;
}

// Queries only prepared while it lives, but for the installation's own
// lookups: its organisation, the node of a department, the pharmacies'
// nodes. They read no stock, and what they find decides which queries an
// export goes on to (the region of the ЖНВЛП prices, a pharmacy's node: one
// the settings name and the database lacks is a fault a run would meet).
struct PrepareOnlyScope {
  PrepareOnlyScope() {
    TQuery::SetPrepareOnly(true, {QueryText("common", "qrPref"), QueryText("common", "qrGetNode"),
                                  QueryText("PoAptekam", "qrNodeList")});
  }
  ~PrepareOnlyScope() { TQuery::SetPrepareOnly(false); }
  PrepareOnlyScope(const PrepareOnlyScope&) = delete;
  PrepareOnlyScope& operator=(const PrepareOnlyScope&) = delete;
};

// A folder of the check's own below the system's temporary folder, removed
// with everything in it.
class WorkFolder {
 public:
  WorkFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qenexport-check.XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern + "/";
  }
  ~WorkFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::string CheckTarget(TMainForm& form, int t, const std::string& work_dir) {
  ExporterFn fn = FindExporter(t);
  if (!fn) return "???";
  std::string reason;
  {
    PrepareOnlyScope prepare_only;
    ExportEnv env{form.Params, work_dir, form.Database, nullptr, nullptr, true};
    reason = CheckReason(fn(env), t);
    // A query the server refused is named; an export that caught its error
    // and went on (per department) still fails here.
    std::set<std::string> refused;
    for (const auto& failure : TQuery::PrepareFailures())
      refused.insert("Запрос " + failure.name + " : " + OneLine(failure.message));
    if (!refused.empty()) reason.clear();
    for (const auto& text : refused) reason += (reason.empty() ? "" : "; ") + text;
  }
  if (!form.Params.Targets[t].OutPath.empty()) {
    try {
      ProbeDelivery(DeliveryOf(form.Params, t), work_dir);
    } catch (const std::exception& e) {
      reason += (reason.empty() ? "" : "; ") + OneLine(e.what());
    }
  }
  return reason;
}

namespace {

// What reading the settings only logs: a scheduled target without times.
std::string ScheduleReason(const IniFile& ini, int t) {
  const std::string code = TargetCode(t);
  if (ini.ReadString(code, "ПО_РАСПИСАНИЮ", "НЕТ") == "НЕТ" || !ini.ReadString("PARAM", "RUNTIME_" + code, "").empty())
    return "";
  return "Не задан распорядок выгрузки для ИС " + TargetName(t);
}

// What a run would not say as an error but an administrator should know:
// the target is left out of -run=ALL and the schedule for an empty client
// list (unless the export's own check already says the list is empty), or
// its departments overwrite each other's file at the receiver.
std::vector<std::string> TargetWarnings(const IniFile& ini, int t, const std::string& reason) {
  std::vector<std::string> warnings;
  const std::string code = TargetCode(t);
  if (LeftOutForEmptyClients(ini, t) && reason.find("Не задан ни один отдел выгрузки") == std::string::npos)
    warnings.push_back("ИС " + TargetName(t) + " выключена: пустой список [" + code +
                       "_CLIENTS], -run=ALL и расписание её пропускают");
  if (Target(t).one_file_name) {
    const size_t departments = ClientListSize(ini, t);
    if (departments > 1)
      warnings.push_back("отделов в [" + code + "_CLIENTS]: " + std::to_string(departments) +
                         ", файлы всех выгружаются под одним именем OUTFNAME=" + ini.ReadString(code, "OUTFNAME", "") +
                         ": у получателя остаётся только файл последнего отдела");
  }
  return warnings;
}

}  // namespace

int CheckTargets(TMainForm& form, int only, std::ostream& out) {
  const IniFile ini(SettingsFileName());
  WorkFolder work;
  if (work.path().empty()) throw Error("Невозможно создать временную папку для проверки : " + LastErrorText());
  int setting_errors = 0, warned = 0;
  const IniFile installation(ReadInstallation().file);
  for (const SettingProblem& problem : SettingProblems(ini, installation)) {
    ++(problem.warning ? warned : setting_errors);
    const std::string text = (problem.warning ? "Предупреждение: " : "") + problem.text;
    TLogger::LogStrTime("Проверка настроек : " + problem.Full(), problem.warning ? LogPriority::Warning : LogPriority::Error);
    out << problem.where << "\t" << problem.key << "\t" << text << std::endl;
  }
  int checked = 0, failed = 0;
  for (int t = 0; t < TargetCount(); ++t) {
    if (only >= 0 ? t != only : !SwitchedOn(ini, t)) continue;
    TLogger::LogStrTime("Проверка ИС " + TargetName(t));
    std::string reason = ScheduleReason(ini, t);
    if (reason.empty()) reason = CheckTarget(form, t, work.path());
    ++checked;
    if (!reason.empty()) {
      ++failed;
      TLogger::LogStrTime("Проверка ИС " + TargetName(t) + " : " + reason, LogPriority::Warning);
    }
    std::string verdict = reason;
    const std::vector<std::string> warnings = TargetWarnings(ini, t, reason);
    for (const std::string& warning : warnings) {
      TLogger::LogStrTime("Проверка ИС " + TargetName(t) + " : предупреждение : " + warning, LogPriority::Warning);
      verdict += (verdict.empty() ? "" : "; ") + std::string("Предупреждение: ") + warning;
    }
    warned += static_cast<int>(warnings.size());
    out << TargetCode(t) << "\t" << TargetName(t) << "\t" << (verdict.empty() ? "OK" : verdict) << std::endl;
  }
  std::string summary = "Проверено ИС: " + std::to_string(checked) + ", без ошибок: " +
                        std::to_string(checked - failed) + ", с ошибками: " + std::to_string(failed);
  if (setting_errors > 0) summary += ", ошибок в настройках: " + std::to_string(setting_errors);
  if (warned > 0) summary += ", предупреждений: " + std::to_string(warned);
  TLogger::LogStrTime(summary);
  out << summary << std::endl;
  // Which encoding each file was read in: a file saved in another one than
  // meant shows here, not as keys that silently read as their defaults.
  const std::string encodings = "Кодировка файлов: " + ini.path() + " - " + IniEncodingName(ini.encoding()) + ", " +
                                installation.path() + " - " + IniEncodingName(installation.encoding());
  TLogger::LogStrTime(encodings);
  out << encodings << std::endl;
  return failed == 0 && setting_errors == 0 ? 0 : 1;
}

int RunCheckCommand(int only) {
  TLogger::Init(3, false);
  TLogger::LogAppStart(true);
  int status = 2;
  try {
    TMainForm form(nullptr);
    const std::string error = form.ReadSettings();
    if (!error.empty()) {
      TLogger::LogStrTime(error, LogPriority::Error);
      std::cerr << error << std::endl;
    } else {
      status = CheckTargets(form, only, std::cout);
    }
  } catch (const std::exception& e) {
    TLogger::LogStrTime(e.what(), LogPriority::Error);
    std::cerr << e.what() << std::endl;
    status = 2;
  }
  TLogger::LogAppFinish(status == 0);
  return status;
}

}  // namespace qen
