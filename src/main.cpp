// qenexport: publishes the pharmacy chain's stock to pharmacy search and
// reference services.
//
//   qenexport              tray when a desktop tray is there, else headless
//   qenexport -headless    never a tray (service use)
//   qenexport -run=CODE    start up, export one target once, exit 0/1/2
//   qenexport -check[=CODE] what a run needs, tried without exporting; exit 0/1/2
//   qenexport -status      last run time and outcome of every target (--json: as JSON)
//   qenexport --list-targets  every target: code, name, format, configured, switched on
//   qenexport --help       usage; --version: "qenexport <version>"
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "config/installation.h"
#include "config/run_results.h"
#include "config/settings.h"
#include "config/targets.h"
#include "core/codepage.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/process_info.h"
#include "db/connection.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/system.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/preflight.h"
#include "shell/status_json.h"
#include "shell/target_list.h"

namespace {

int AlreadyRunning(const std::string& lock) {
  std::cerr << "Программа уже запущена (файл блокировки " << lock << ")\n";
  return 2;
}

// -status only reads, so it works while the service runs; it then also
// says so, like every other refused start, with status 2.
int PrintStatus(bool json) {
  qen::IniFile ini(qen::SettingsFileName());
  if (!ini.Exists()) {
    std::cerr << "Не найден файл конфигурации " << qen::SettingsFileName() << "\n";
    return 2;
  }
  if (json) std::cout << qen::StatusJson(ini);
  for (int i = 0; !json && i < qen::TargetCount(); ++i) {
    const std::string code = qen::TargetCode(i);
    std::string when = ini.ReadString(qen::kResultSection, code + "OUTDT", "");
    std::string status = ini.ReadString(qen::kResultSection, code + "OUTSTATUS", "");
    if (when.empty() && status.empty() && !ini.SectionExists(code)) continue;
    std::cout << code << "\t" << qen::TargetName(i) << "\t" << (when.empty() ? "-" : when) << "\t"
              << (status.empty() ? "-" : status) << "\n";
  }
  std::cout.flush();
  const std::string lock = qen::InstanceLockPath();
  if (qen::platform::InstanceLockHeld(lock)) return AlreadyRunning(lock);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  qen::SetCommandLine(args);
  const qen::CommandLine cl = qen::ParseCommandLine(args);
  if (cl.config_dir_given) qen::platform::SetConfigDir(cl.config_dir);
  // The installation is read here, once; the log, the lock and the main
  // form take it from this record.
  const qen::InstallationSettings installation = qen::ReadInstallation();
  qen::TLogger::SetInstallation(installation.exe_suffix, installation.log_root_dir);
  qen::SetEmbeddedLockFolder(qen::platform::InstanceLockFolder(""));
  switch (cl.action) {
    case qen::CommandLine::Action::Help:
      std::cout << qen::UsageText();
      return 0;
    case qen::CommandLine::Action::Version:
      std::cout << "qenexport " << QEN_VERSION << "\n";
      return 0;
    case qen::CommandLine::Action::Error:
      std::cerr << cl.error << "\nСправка: qenexport --help\n";
      return 2;
    case qen::CommandLine::Action::Status:
      return PrintStatus(cl.json);
    case qen::CommandLine::Action::Check: {
      const int target = cl.check_code.empty() ? -1 : qen::FindTargetByCode(cl.check_code);
      if (!cl.check_code.empty() && target < 0) {
        std::cerr << qen::UnknownTargetText(cl.check_code) << "\n";
        return 2;
      }
      return qen::RunCheckCommand(target);
    }
    case qen::CommandLine::Action::ListTargets:
      // Without a settings file every target is shown as not configured.
      std::cout << qen::TargetListText(qen::IniFile(qen::SettingsFileName()), cl.json);
      return 0;
    case qen::CommandLine::Action::Start:
      break;
  }

  const bool run_once = cl.run;
  std::vector<int> targets;
  if (run_once && !cl.run_all) {
    for (const std::string& code : cl.run_codes) {
      const int target = qen::FindTargetByCode(code);
      if (target < 0) {
        std::cerr << qen::UnknownTargetText(code) << "\n";
        return 2;
      }
      // A target named twice runs once: two runs of it would share its files.
      if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
    }
  }

  // Before any thread exists, so that every thread inherits it: a stop
  // signal is taken by the program's own stop thread only.
  qen::platform::BlockStopSignals();
  qen::platform::InstanceLock lock(qen::InstanceLockPath());
  if (lock.state() == qen::platform::InstanceLock::State::kHeld) {
    // The tray start ends silently; a service manager or a shell is told.
    return run_once || cl.headless ? AlreadyRunning(lock.path()) : 0;
  }
  if (lock.state() == qen::platform::InstanceLock::State::kFailed) {
    qen::TLogger::Init(3, false);
    qen::TLogger::LogStrTime(lock.error(), qen::LogPriority::Error);
    if (!qen::TLogger::ToJournal()) std::cerr << lock.error() << "\n";
    return 2;
  }

  qen::AppOptions options;
  options.run_targets = targets;
  options.run_all = cl.run_all;
  options.headless = run_once || cl.headless;
  options.installation = installation;
  return qen::RunApplication(options, lock);
}
