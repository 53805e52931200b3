#include "shell/app.h"

#include <iostream>

#include "core/error.h"
#include "core/log.h"
#include "platform/instance_lock.h"
#include "shell/main_form.h"

namespace qen {
namespace {

// -run: the operator asked for this target, so it runs even when the
// settings left it disabled; its own checks say what is missing.
int RunOnce(TMainForm& form, int target) {
  form.wait_after_run = nullptr;
  std::string result = form.ExportByIndex(target);
  if (!result.empty()) std::cerr << result << "\n";
  return result.empty() ? 0 : 1;
}

}  // namespace

int RunApplication(const AppOptions& options, platform::InstanceLock& lock) {
  (void)lock;
  TLogger::Init(3, false);
  TLogger::LogAppStart(true);
  int status = 0;
  {
    TMainForm form(nullptr);
    if (options.run_target >= 0) form.wait_after_run = nullptr;
    if (!form.FormCreate()) {
      if (options.run_target >= 0) std::cerr << form.startup_error() << "\n";
      status = 2;
    } else if (options.run_target >= 0) {
      status = RunOnce(form, options.run_target);
    } else {
      // The scheduler and the tray come with the program shell.
      std::cerr << "Запуск без -run пока выполняет только инициализацию.\n";
    }
  }
  TLogger::LogAppFinish(true);
  return status;
}

}  // namespace qen
