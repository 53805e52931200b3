#include "shell/preflight.h"

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <string_view>

#include "config/settings.h"
#include "config/targets.h"
#include "core/codepage.h"
#include "core/error.h"
#include "core/ini.h"
#include "core/format.h"
#include "core/log.h"
#include "core/files.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/delivery.h"
#include "exporters/registry.h"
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
      ProbeDelivery(form.Params, t, work_dir);
    } catch (const std::exception& e) {
      reason += (reason.empty() ? "" : "; ") + OneLine(e.what());
    }
  }
  return reason;
}

namespace {

// Switched on in the settings file: a section of its own whose ВКЛ is
// not НЕТ. Reading the settings also leaves out a target that lacks an
// output path, its client list or its schedule; the check takes those too,
// since that is what it is there to say.
bool SwitchedOn(const IniFile& ini, int t) {
  const std::string code = TargetCode(t);
  return ini.SectionExists(code) && Utf8Upper(ini.ReadString(code, "ВКЛ", "ДА")) == "ДА";
}

// What reading the settings only logs: a scheduled target without times.
std::string ScheduleReason(const IniFile& ini, int t) {
  const std::string code = TargetCode(t);
  if (ini.ReadString(code, "ПО_РАСПИСАНИЮ", "НЕТ") == "НЕТ" || !ini.ReadString("PARAM", "RUNTIME_" + code, "").empty())
    return "";
  return "Не задан распорядок выгрузки для ИС " + TargetName(t);
}

}  // namespace

int CheckTargets(TMainForm& form, int only, std::ostream& out) {
  const IniFile ini(SettingsFileName());
  WorkFolder work;
  if (work.path().empty()) throw Error("Невозможно создать временную папку для проверки : " + LastErrorText());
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
    out << TargetCode(t) << "\t" << TargetName(t) << "\t" << (reason.empty() ? "OK" : reason) << std::endl;
  }
  const std::string summary = "Проверено ИС: " + std::to_string(checked) + ", без ошибок: " +
                              std::to_string(checked - failed) + ", с ошибками: " + std::to_string(failed);
  TLogger::LogStrTime(summary);
  out << summary << std::endl;
  return failed == 0 ? 0 : 1;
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
