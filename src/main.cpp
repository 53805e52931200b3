// qenexport: publishes the pharmacy chain's stock to pharmacy search and
// reference services.
//
//   qenexport              tray when a desktop tray is there, else headless
//   qenexport -headless    never a tray (service use)
//   qenexport -run=CODE    start up, export one target once, exit 0/1/2
//   qenexport -check[=CODE] what a run needs, tried without exporting; exit 0/1/2
//   qenexport -status      last run time and outcome of every target (--json: as JSON)
//   qenexport --list-targets  every target: code, name, format, configured, switched on
//   qenexport -history[=CODE]  the journal's last runs; -resend=CODE: a run's kept copies again
//   qenexport -run=CODE --dry-run [--to=DIR]  the export into DIR, compared with the last kept copy
//   qenexport --help       usage; --version: "qenexport <version>"
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "config/run_results.h"
#include "config/settings.h"
#include "config/targets.h"
#include "core/codepage.h"
#include "core/ini.h"
#include "core/installation.h"
#include "core/log.h"
#include "core/process_info.h"
#include "db/connection.h"
#include "db/engine_root.h"
#include "exporters/registry.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/system.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/journal_commands.h"
#include "shell/preflight.h"
#include "shell/status_json.h"
#include "shell/target_list.h"

namespace {

int AlreadyRunning(const std::string& lock) {
  std::cerr << "Программа уже запущена (файл блокировки " << lock << ")\n";
  return 2;
}

// -status only reads (the settings and the results, each as one read of a
// file the writers replace in one rename), so it needs no lock and works
// beside the running service.
int PrintStatus(bool json) {
  const qen::IniFile ini(qen::SettingsFileName());
  if (!ini.Exists()) {
    std::cerr << "Не найден файл конфигурации " << qen::SettingsFileName() << "\n";
    return 2;
  }
  const qen::IniFile results = qen::SeparateResultsFile() ? qen::OpenResults() : ini;
  if (json) std::cout << qen::StatusJson(ini, results);
  for (int i = 0; !json && i < qen::TargetCount(); ++i) {
    const std::string code = qen::TargetCode(i);
    const auto [when, status] = qen::ReadOutcome(results, ini, i);
    if (when.empty() && status.empty() && !ini.SectionExists(code)) continue;
    std::cout << code << "\t" << qen::TargetName(i) << "\t" << (when.empty() ? "-" : when) << "\t"
              << (status.empty() ? "-" : status) << "\n";
  }
  std::cout.flush();
  return 0;
}

// The packaged layout's service folders belong to the user qenexport: a
// root start that writes there (log, results, working files; -check too:
// its log, and the output folders reading the settings makes) would leave
// root's files that the service can no longer replace.
bool RootRefused(const qen::CommandLine& cl) {
  return qen::platform::PackagedLayout() && qen::platform::RunningAsRoot() && !cl.allow_root;
}

int RefuseRoot(const std::vector<std::string>& args) {
  // Nothing from "pass" on: it may be a secret.
  size_t end = args.size();
  if (int pass = qen::FindSwitch("pass"); pass > 0) end = static_cast<size_t>(pass);
  std::string rest;
  for (size_t i = 1; i < end; ++i) rest += " " + args[i];
  std::cerr << "run as the qenexport user: runuser -u qenexport -- qenexport" << rest << "\n"
            << "Запуск от имени root не выполняется: файлы службы в " << qen::platform::kPackageStateDir
            << " стали бы принадлежать root (параметр --allow-root разрешает запуск)\n";
  return 2;
}

// Everything main does; main then ends the database client (and with it the
// embedded engine's threads) and, in the sanitized build, checks for leaks.
int Main(int argc, char** argv) {
  // The target table, before anything reads it.
  qen::RegisterTargets();
  std::vector<std::string> args(argv, argv + argc);
  qen::SetCommandLine(args);
  const qen::CommandLine cl = qen::ParseCommandLine(args);
  if (cl.config_dir_given) qen::platform::SetConfigDir(cl.config_dir);
  // The installation is read here, once; the log, the lock and the main
  // form take it from this record.
  qen::InstallationSettings installation;
  try {
    installation = qen::ReadInstallation();
  } catch (const std::exception& e) {
    // A file in two encodings: nothing may start on half its keys.
    if (cl.action != qen::CommandLine::Action::Help && cl.action != qen::CommandLine::Action::Version) {
      std::cerr << e.what() << "\n";
      return 2;
    }
  }
  qen::TLogger::SetInstallation(installation.exe_suffix, installation.log_root_dir);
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
      try {
        return PrintStatus(cl.json);
      } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
      }
    case qen::CommandLine::Action::Check: {
      if (RootRefused(cl)) return RefuseRoot(args);
      qen::SetEmbeddedLockFolder(qen::platform::InstanceLockFolder(""));
      qen::SetEmbeddedEngineRoot(installation, qen::TLogger::GetAppDir());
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
    case qen::CommandLine::Action::History:
      return qen::HistoryCommand(cl.history_code, cl.limit, cl.json, std::cout);
    case qen::CommandLine::Action::Resend:
      // Beside the service: it sends kept copies, never the working folder.
      if (RootRefused(cl)) return RefuseRoot(args);
      qen::SetEmbeddedLockFolder(qen::platform::InstanceLockFolder(""));
      qen::SetEmbeddedEngineRoot(installation, qen::TLogger::GetAppDir());
      return qen::ResendCommand(cl.resend_code, cl.resend_at, std::cout);
    case qen::CommandLine::Action::Start:
      break;
  }

  // Every start that is left exports: -run at once, the others on schedule.
  if (RootRefused(cl)) return RefuseRoot(args);
  // Before the engine loads; only for starts that may open the database, so
  // a refused or reading start leaves nothing in the runtime folder.
  qen::SetEmbeddedLockFolder(qen::platform::InstanceLockFolder(""));
  // In the data folder, not the runtime one: the engine maps a library
  // copied there, and a runtime folder may forbid that.
  qen::SetEmbeddedEngineRoot(installation, qen::TLogger::GetAppDir());

  // A dry run takes no lock, as -check: it exports into folders of its
  // own and records nothing, so the service goes on beside it.
  if (cl.dry_run) return qen::DryRunCommand(cl.run_codes[0], cl.to_dir, cl.json, std::cout);

  const bool run_once = cl.run || !cl.release_code.empty();
  int release_target = -1;
  if (!cl.release_code.empty()) {
    release_target = qen::FindTargetByCode(cl.release_code);
    if (release_target < 0) {
      std::cerr << qen::UnknownTargetText(cl.release_code) << "\n";
      return 2;
    }
  }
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
  options.retry_for = cl.retry_for;
  options.accept = cl.accept;
  options.release_target = release_target;
  options.headless = run_once || cl.headless;
  options.installation = installation;
  return qen::RunApplication(options, lock);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = Main(argc, argv);
  qen::ShutdownDatabaseClient();
  qen::platform::CheckLeaksNow();
  return status;
}
