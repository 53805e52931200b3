#pragma once
// The program's life from start-up to exit, with or without the tray.
#include <memory>
#include <string>
#include <vector>

#include "core/installation.h"

namespace qen {

namespace platform {
class InstanceLock;
}

class TMainForm;
class TrayCommands;
class TrayView;
class TScheduler;

struct AppOptions {
  // -run=CODE[,CODE...]: export these targets once and exit; -run=ALL:
  // every switched-on target (known once the settings are read).
  std::vector<int> run_targets;
  bool run_all = false;
  // --retry-for=N: a delivery that failed for a reason that may pass is
  // retried for N minutes before the program ends; --accept: the content
  // guard lets the runs through.
  int retry_for = 0;
  bool accept = false;
  // -release=CODE: the target whose held files go out (-1: none).
  int release_target = -1;
  bool headless = false;
  InstallationSettings installation;  // QenDB.ini, as read at start
};

// The desktop tray (Qt), in builds that have one. Created before the main
// form, so that the icon shows the start-up states.
class TrayFrontEnd {
 public:
  virtual ~TrayFrontEnd() = default;
  virtual TrayView& view() = 0;
  // The pause after an export: the icon keeps being drawn, while the
  // program does nothing else (ticks and commands wait it out).
  virtual void Wait(int milliseconds) = 0;
  // Builds the menu of the form; before StartUp.
  virtual void Attach(TMainForm& form, TrayCommands& commands) = 0;
  // The event loop: a timer tick a second, the menu's commands, until Exit
  // or a stop request.
  virtual void Run(TScheduler& scheduler) = 0;
  // Ends the event loop.
  virtual void Quit() = 0;
};

// Opens the tray when a display with a tray is there; nullptr otherwise.
using TrayFactory = std::unique_ptr<TrayFrontEnd> (*)(const std::vector<std::string>& args);
// The Qt tray registers itself at load; builds without Qt have none.
bool RegisterTrayFactory(TrayFactory factory);

// The single-instance lock of this installation: "Trovell<ExeSuffix>.lock"
// in the service's runtime folder or the data folder.
std::string InstanceLockPath();

// Returns the process exit status. After a self-update it starts the new
// build in place of this process and does not return.
int RunApplication(const AppOptions& options, platform::InstanceLock& lock);

}  // namespace qen
