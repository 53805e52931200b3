#include "shell/app.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "config/run_results.h"
#include "config/setting_checks.h"
#include "config/settings.h"
#include "config/targets.h"
#include "core/error.h"
#include "core/files.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process_info.h"
#include "core/progress.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/system.h"
#include "shell/main_form.h"
#include "shell/retries.h"
#include "shell/scheduler.h"
#include "shell/service_status.h"
#include "shell/tray_menu.h"

namespace qen {
namespace {

TrayFactory& Factory() {
  static TrayFactory factory = nullptr;
  return factory;
}

// The command line for a log line: blanks quoted, nothing from "pass" on.
std::string CommandLineText(const std::vector<std::string>& args) {
  size_t end = args.size();
  if (int pass = FindSwitch("pass"); pass > 0) end = static_cast<size_t>(pass);
  std::string text;
  for (size_t i = 0; i < end; ++i) {
    if (i) text += ' ';
    text += args[i].find(' ') == std::string::npos ? args[i] : "\"" + args[i] + "\"";
  }
  return text;
}

// -run in a terminal: the export's progress on one line of standard error,
// rewritten in place at most once a second and wiped at the end. Nothing
// when standard error is a file or a pipe, so logs and CI stay clean.
class TerminalProgress {
 public:
  TerminalProgress() {
    if (isatty(STDERR_FILENO) != 1) return;
    thread_ = std::thread([this] { Show(); });
  }
  ~TerminalProgress() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    if (shown_) std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

 private:
  void Show() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    while (!stop_) {
      if (Clock::now() >= next) {
        ProgressSnapshot s = RunProgress::Snapshot();
        if (s.active) {
          // \x1b[K clears what a longer line before left behind.
          std::fputs(("\rОбработка: " + ProgressText(s) + "\x1b[K").c_str(), stderr);
          std::fflush(stderr);
          shown_ = true;
          next = Clock::now() + std::chrono::seconds(1);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool shown_ = false;  // the thread's, read after the join
};

// -run: the operator asked for these targets, so they run even when the
// settings left them disabled; their own checks say what is missing.
// -run=ALL means the switched-on ones. 0 only when every run succeeded.
int RunOnce(TMainForm& form, const AppOptions& options) {
  std::vector<int> targets = options.run_targets;
  if (options.run_all) {
    // A switched-on target the settings left out is said, with its reason.
    const IniFile ini(SettingsFileName());
    std::string skipped;
    for (int i = 0; i < TargetCount(); ++i) {
      if (form.Enabled[i]) {
        targets.push_back(i);
      } else if (const std::string reason = LeftOutReason(ini, i); !reason.empty()) {
        skipped += (skipped.empty() ? "" : ", ") + TargetName(i) + " (" + reason + ")";
      }
    }
    if (!skipped.empty()) TLogger::LogStrTime("-run=ALL: пропущены ИС: " + skipped, LogPriority::Warning);
  }
  if (targets.empty()) {
    std::cerr << "Нет включённых ИС для выгрузки\n";
    return 1;
  }
  form.choices.accept = options.accept;
  if (options.retry_for > 0) {
    // The command line's minutes, and no schedule ends them.
    form.choices.retry_until_next_run = false;
    for (int t : targets) form.Params.Targets[t].RetryMinutes = options.retry_for;
  }
  std::vector<std::string> results;
  {
    TerminalProgress progress;
    results = targets.size() == 1 ? std::vector<std::string>{form.ExportByIndex(targets[0])}
                                  : form.ExportMany(targets);
  }
  if (options.retry_for > 0) {
    const std::vector<int> delivered = WaitForRetries(form, targets, &DateTime::Now, [](int ms) {
      platform::SleepUnlessStopped(ms);
      return !platform::StopRequested();
    });
    for (size_t k = 0; k < targets.size(); ++k)
      if (std::find(delivered.begin(), delivered.end(), targets[k]) != delivered.end()) results[k].clear();
  }
  int status = 0;
  for (const std::string& result : results) {
    if (result.empty()) continue;
    // Under systemd the run's log line has put it on standard error.
    if (!TLogger::ToJournal()) std::cerr << result << "\n";
    status = 1;
  }
  return status;
}

// Without a tray the main thread is the timer: a tick, a second's pause.
// The service manager's watchdog is fed from here (and from the runs'
// progress), so a loop that stops turning stops feeding it.
void RunHeadless(TScheduler& scheduler) {
  service::Ready();
  while (!platform::StopRequested()) {
    service::Alive();
    scheduler.Tick();
    platform::SleepUnlessStopped(TScheduler::kIntervalMs);
  }
  service::Stopping();
}

// What only the instance holding the lock may do to the files it writes:
// copies a killed rewrite left (each a full copy of the settings with their
// passwords) go, and results still in the settings file move out of it.
void TidyWrittenFiles() {
  std::vector<std::string> files{SettingsFileName()};
  if (SeparateResultsFile()) files.push_back(ResultsFileName());
  for (size_t i = 0; i < files.size(); ++i) {
    try {
      for (const std::string& copy : RemoveStaleIniCopies(files[i], i == 0))
        TLogger::LogStrTime("Удалена копия файла, оставшаяся от прерванной записи : " + copy);
    } catch (const std::exception& e) {
      TLogger::LogStrTime(e.what());
    }
  }
  MigrateResults();
}

}  // namespace

std::string InstanceLockPath() {
  return AddPathDelim(platform::InstanceLockFolder(TLogger::GetAppDir())) + "Trovell" + TLogger::ExeSuffix() + ".lock";
}

bool RegisterTrayFactory(TrayFactory factory) {
  Factory() = factory;
  return true;
}

int RunApplication(const AppOptions& options, platform::InstanceLock& lock) {
  // Taken before an update moves the running file aside.
  const std::string exe = platform::ExePath();
  const std::vector<std::string> args = CommandLineArgs();
  const bool run_once = options.run_all || !options.run_targets.empty() || options.release_target >= 0;

  TLogger::Init(3, false);
  TLogger::LogAppStart(true);
  TidyWrittenFiles();
  // A stop signal lets the export under way finish and be recorded.
  platform::InstallStopHandler();
  int status = 0;
  bool restart = false;
  try {
    std::unique_ptr<TrayFrontEnd> tray;
    if (!options.headless && Factory()) tray = Factory()(args);
    HeadlessView headless;
    TMainForm form(tray ? &tray->view() : static_cast<TrayView*>(&headless));
    form.SetInstallation(options.installation);
    form.keep_start_connection = run_once;
    if (run_once) form.wait_after_run = nullptr;
    else if (tray) form.wait_after_run = [&tray](int ms) { tray->Wait(ms); };
    else form.wait_after_run = platform::SleepUnlessStopped;
    TrayCommands commands(form, platform::OpenWithDefaultApp, [&tray] {
      if (tray) tray->Quit();
    });
    if (tray) tray->Attach(form, commands);

    if (!form.StartUp()) {
      status = 2;  // StartUp has said why, in the log and on standard error
    } else if (run_once) {
      if (platform::StopRequested()) {
        // Stopped during start-up: the export was never begun.
        TLogger::LogStrTime("Программа остановлена по сигналу завершения");
        status = 2;
      } else if (options.release_target >= 0) {
        const std::string result = ReleaseHeld(form, options.release_target);
        if (!result.empty() && !TLogger::ToJournal()) std::cerr << result << "\n";
        status = result.empty() ? 0 : 1;
      } else {
        status = RunOnce(form, options);
      }
    } else {
      TScheduler scheduler(form);
      scheduler.stop_requested = [&form] { return platform::StopRequested() || form.ExitRequested(); };
      if (tray) tray->Run(scheduler);
      else RunHeadless(scheduler);
      if (platform::StopRequested()) TLogger::LogStrTime("Программа остановлена по сигналу завершения");
    }
  } catch (const ECloseAppSilent&) {
    restart = true;
  } catch (const std::exception& e) {
    TLogger::LogStrTime(e.what(), LogPriority::Error);
    if (!TLogger::ToJournal()) std::cerr << e.what() << "\n";
    status = 2;
  }
  TLogger::LogAppFinish(status == 0);
  // The new build must be able to take the lock.
  lock.Release();
  if (restart) {
    platform::ExecProgram(exe, args);
    const int err = errno;
    TLogger::LogStrTime("Ошибка запуска процесса " + CommandLineText(args) + ": " + LastErrorText(err), LogPriority::Error);
    status = 2;
  }
  return status;
}

}  // namespace qen
