#pragma once
// The program's life from start-up to exit, with or without the tray.
namespace qen {

namespace platform {
class InstanceLock;
}

struct AppOptions {
  int run_target = -1;  // -run=CODE: export this target once and exit
  bool headless = false;
};

// Returns the process exit status.
int RunApplication(const AppOptions& options, platform::InstanceLock& lock);

}  // namespace qen
