#pragma once
// The program's hidden main form: it owns the settings record, the enabled
// state of every target, the temporary folder, the database module and the
// busy flag, and runs the exports. The tray (when there is one) and the
// scheduler drive it; without a tray it runs the same way headless.
#include <functional>
#include <string>

#include "config/settings.h"
#include "db/connection.h"
#include "export/skeleton.h"

namespace qen {

// What the form shows of its state; the Qt tray implements it, headless
// runs use none.
class TrayView {
 public:
  enum class State { Initialising, Ready, Processing, Waiting };
  virtual ~TrayView() = default;
  virtual void ShowState(State state) = 0;
  virtual void SetActionsSuspended(bool suspended) = 0;
  virtual void TargetsChanged() = 0;  // enabled targets changed: rebuild the menu
  // Message boxes; a headless program writes them to the log and stderr.
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowInfo(const std::string& text) = 0;
};

std::string TrayHint(TrayView::State state);

class TMainForm {
 public:
  explicit TMainForm(TrayView* tray = nullptr);

  TParam Params;
  PerTarget<bool> Enabled{};
  std::string TmpDir;
  TdmConnect dmConnect;
  // The pause after every export; the tray program waits five seconds,
  // -run and the tests do not.
  std::function<void(int milliseconds)> wait_after_run;

  // Start-up: settings, update check, start-up log lines. False when the
  // settings could not be read (the program then ends).
  bool FormCreate();
  std::string ReadSettings();

  bool IsProcessing() const { return processing_; }
  void SetIsProcessing(bool value);

  // Runs target i's exporter; "???" outside 0..44.
  std::string ExportByIndex(int i);
  // A tray command (individual) or a scheduled run.
  void RunExport(int i, bool individual);

  ExportEnv Env();
  // The error text of the last failed start-up (settings).
  const std::string& startup_error() const { return startup_error_; }
  TrayView* tray() const { return tray_; }
  void SetTray(TrayView* tray) { tray_ = tray; }

 private:
  TrayView* tray_;
  bool processing_ = false;
  std::string startup_error_;
};

// "<h> ч <m> мин <s> сек " of the computer's running time, or "Нет данных".
std::string GetUptimeText(int& seconds);
std::string AboutCaption();

}  // namespace qen
