#pragma once
// The Qt tray's class, for the program and the tray test (which drives it
// on a virtual display). Everything else reaches it through TrayFrontEnd.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/main_form.h"

namespace qen {

class QtTray final : public TrayFrontEnd, public TrayView {
 public:
  explicit QtTray(const std::vector<std::string>& args);
  ~QtTray() override;

  bool TrayAvailable() const;

  TrayView& view() override { return *this; }
  void Wait(int milliseconds) override;
  void Attach(TMainForm& form, TrayCommands& commands) override;
  void Run(TScheduler& scheduler) override;
  void Quit() override;

  void ShowState(State state) override;
  void SetActionsSuspended(bool) override {
    // The commands ask the form whether it is busy; nothing to draw.
  }
  void TargetsChanged() override;
  void ShowMessage(Box box, const std::string& text) override;

  // Runs work on a thread of its own and serves the tray's events until it
  // is done (the form's run_export_work).
  void RunOffThread(const std::function<void()>& work);

  QMenu* menu() const { return menu_.get(); }
  QSystemTrayIcon* icon() const { return icon_.get(); }

 private:
  void ShowStateHere(State state);
  void RefreshProgress();

  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::unique_ptr<QApplication> app_;
  std::array<QIcon, 5> images_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QTimer> progress_timer_;
  std::vector<QAction*> actions_;  // one per menu item, separators included
  TMainForm* form_ = nullptr;
  TrayCommands* commands_ = nullptr;
  bool quit_requested_ = false;
};

}  // namespace qen
