#pragma once
// The program's hidden main form: it owns the settings record, the enabled
// state of every target, the temporary folder, the database module and the
// busy flag, and runs the exports. The tray (when there is one) and the
// scheduler drive it; without a tray it runs the same way headless.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/installation.h"
#include "core/progress.h"
#include "db/connection.h"
#include "export/skeleton.h"
#include "exporters/registry.h"
#include "journal/journal.h"

namespace qen {

// What the form shows of its state: the tray icon with its menu and message
// boxes, or, headless, the log and standard error.
class TrayView {
 public:
  enum class State { Initialising, Ready, Processing, Waiting };
  // Icon and button of a message box.
  enum class Box { ErrorClose, ErrorOk, Info };
  virtual ~TrayView() = default;
  virtual void ShowState(State state) = 0;
  virtual void SetActionsSuspended(bool suspended) = 0;
  virtual void TargetsChanged() = 0;  // enabled targets or captions changed: update the menu
  // A modal message box.
  virtual void ShowMessage(Box box, const std::string& text) = 0;
};

std::string TrayHint(TrayView::State state);
// The hint while an export runs: "... Обработка: <target>, отдел 3, 12 500
// строк" once the run has begun, the plain processing hint before.
std::string TrayProgressHint(const ProgressSnapshot& progress);
// Index of the tray icon of a state in the image list.
int TrayImage(TrayView::State state);

// Without a tray: no icon; message texts go to the log and standard error.
class HeadlessView : public TrayView {
 public:
  void ShowState(State) override {}
  void SetActionsSuspended(bool) override {}
  void TargetsChanged() override {}
  void ShowMessage(Box box, const std::string& text) override;
};

// The positions of targets in the order their runs begin when several go at
// a time: first those without a recorded duration (seconds(t) < 0, perhaps
// long, and a first run records one), then the longest first; equal ones in
// the request's order.
std::vector<size_t> StartOrder(const std::vector<int>& targets, const std::function<double(int)>& seconds);

class TMainForm {
 public:
  explicit TMainForm(TrayView* tray = nullptr);

  TParam Params;
  PerTarget<bool> Enabled{};
  std::string TmpDir;
  TDbConnection Database;
  // The pause after every export; the tray program waits five seconds,
  // -run and the tests do not.
  std::function<void(int milliseconds)> wait_after_run;
  // Runs an exporter and returns when it is done. The tray runs it on a
  // thread of its own and keeps serving its events meanwhile; unset, the
  // exporter runs on the calling thread.
  std::function<void(const std::function<void()>& work)> run_export_work;
  // Where ExportByIndex finds a target's exporter (a test holds an export
  // with one of its own).
  std::function<ExporterFn(int)> find_exporter;
  // Caption of the menu's first item, set at creation.
  std::string about_caption;
  // Given to every run (Env, ExportMany): --accept, --retry-for, and the
  // records of earlier runs the content guard reads (SetRunHistory).
  RunChoices choices;
  void SetRunHistory(std::shared_ptr<RunHistory> history) { choices.history = std::move(history); }
  // -run: the connection of the start-up stays open for the export, which
  // follows at once; otherwise StartUp ends it.
  bool keep_start_connection = false;

  // The installation (QenDB.ini) that start-up read; StartUp reads it
  // when none was given.
  void SetInstallation(const InstallationSettings& installation) { installation_ = installation; }

  // Start-up: settings, update check, start-up log lines, tray state. False
  // when the settings could not be read (the program then ends). Raises
  // ECloseAppSilent when the executable was replaced by a newer build.
  bool StartUp();
  // Re-reads the installation and the settings (the operator's command).
  std::string ReadSettings();

  void SetIsProcessing(bool value);
  // Also true during the pause that follows an export: the program is as
  // busy as a blocked thread, whatever the tray keeps drawing meanwhile.
  bool Busy() const { return processing_ || pausing_ || exporting_; }
  // "Выход" chosen while busy: the program ends once the export is over,
  // as on a stop signal.
  void RequestExitAfterRun() { exit_requested_ = true; }
  bool ExitRequested() const { return exit_requested_; }

  // Runs target i's exporter; "???" outside the table. trigger: what
  // started it, for the journal (kTriggerRun, ...).
  std::string ExportByIndex(int i, const std::string& trigger = kTriggerRun);
  // Runs the targets of one request (-run with a list, a minute of the
  // schedule), up to Params.ExportThreads at the same time, each of the
  // others on a connection and in a temporary folder of its own; with one
  // at a time exactly as ExportByIndex one after another. The result texts
  // in the order of targets. A stop request leaves the targets not yet
  // begun undone (their result: "Выгрузка не начата: программа
  // остановлена"). Several at a time, the targets begin longest first (by
  // the duration their last run recorded, StartOrder), so that the longest
  // does not begin when the others are done.
  std::vector<std::string> ExportMany(const std::vector<int>& targets, const std::string& trigger = kTriggerRun);
  // The temporary folder of the slot-th run going on at the same time
  // (0: TmpDir itself).
  std::string SlotTmpDir(int slot) const;
  // A tray command (individual) or a scheduled run.
  void RunExport(int i, bool individual, const std::string& trigger = kTriggerSchedule);

  ExportEnv Env(const std::string& trigger = kTriggerRun);
  // What every run's environment gets from the form: the trigger, the
  // choices, the journal's history and its recording destinations.
  void ForRun(ExportEnv& env, const std::string& trigger) const;
  // The journal of deliveries as the settings last read made it; null when
  // [Journal] Enabled switched it off (or no settings were read).
  const std::shared_ptr<Journal>& journal() const { return journal_; }
  // The records of earlier runs, from the journal; null without one.
  std::shared_ptr<RunHistory> History() const;
  // How long target t's last run took: the journal's record when it has
  // one, else the results file's; -1 when neither knows.
  double LastRunSeconds(int t) const;
  TrayView* tray() const { return tray_; }
  void SetTray(TrayView* tray) { tray_ = tray; }
  // A message box on the tray, or its text in the log and on stderr.
  void ShowMessage(TrayView::Box box, const std::string& text);

 private:
  std::string LoadSettings();

  TrayView* tray_;
  std::optional<InstallationSettings> installation_;
  // Told of every run's end; made from [Notify] and [Metrics] whenever the
  // settings are read.
  std::shared_ptr<const RunObservers> run_observers_;
  std::shared_ptr<Journal> journal_;
  bool starting_ = false;  // inside StartUp
  // Written by the export's thread, read by the tray's.
  std::atomic<bool> processing_{false};
  std::atomic<bool> pausing_{false};
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> exporting_{false};  // from the hand-over to the export's end
  std::string startup_error_;
};

// "<h> ч <m> мин <s> сек " of the computer's running time, or "Нет данных".
std::string GetUptimeText(int& seconds);
std::string AboutCaption();
std::string AboutCaption(const std::string& version);

}  // namespace qen
