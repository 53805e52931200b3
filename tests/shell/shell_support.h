#pragma once
// What the tests of the program shell share: a tray that writes down what
// the form shows on it, and readings of a log.
#include <string>
#include <vector>

#include "core/files.h"
#include "shell/main_form.h"
#include "support/test_support.h"

namespace qen::test {

class FakeTray : public TrayView {
 public:
  std::vector<std::string> events;

  void ShowState(State state) override { events.push_back("state " + TrayHint(state)); }
  void SetActionsSuspended(bool suspended) override { events.push_back(suspended ? "suspend" : "resume"); }
  void TargetsChanged() override { events.push_back("menu"); }
  void ShowMessage(Box box, const std::string& text) override {
    events.push_back(std::string(box == Box::Info ? "info: " : box == Box::ErrorClose ? "error/close: " : "error/ok: ") +
                     text);
  }
  // The form's pause, recorded among the rest.
  void AttachWait(TMainForm& form) {
    form.wait_after_run = [this](int ms) { events.push_back("wait " + std::to_string(ms)); };
  }
};

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The log (as UTF-8) that a program started with QEN_COMMON_APPDATA=app_data
// writes for the installation with this ExeSuffix; empty before it writes.
inline std::string InstallationLog(const std::string& app_data, const std::string& suffix) {
  const std::string folder = app_data + "QEN/qenexport" + suffix + "/Log/";
  std::vector<std::string> files;
  ListFiles(folder, "*.log", files);
  return files.size() == 1 ? ReadAnsiFile(folder + files[0]) : std::string();
}

}  // namespace qen::test
