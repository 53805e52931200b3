#pragma once
// The tray's pop-up menu as data, and the commands behind it. The Qt tray
// draws these items; the tests read them directly.
#include <functional>
#include <string>
#include <vector>

namespace qen {

class TMainForm;

// The five images of the tray and the menu, by their fixed index.
enum TrayImageIndex { kImageReady = 0, kImageExport = 1, kImageWaiting = 2, kImageExit = 3, kImageLog = 4 };

enum class TrayItemKind { About, Separator, Init, Target, Log, Exit };

struct TrayMenuItem {
  TrayItemKind kind;
  int tag = -1;  // the target index of a target item, -1 otherwise
  std::string caption;
  int image = -1;  // index of its image, -1 for none
  // A target item shows only while its target is enabled; the rest always.
  bool visible = true;
};

// The menu top to bottom, as the form's state shows it now: about caption,
// re-initialise, block A, block B, log, exit, with separators between.
std::vector<TrayMenuItem> TrayMenuItems(const TMainForm& form);

// The actions of the menu. While an export runs (or the pause after it
// lasts) they are suspended: a chosen item does nothing.
class TrayCommands {
 public:
  // open_file shows a file with the desktop's viewer; close ends the
  // program's event loop.
  TrayCommands(TMainForm& form, std::function<void(const std::string&)> open_file, std::function<void()> close);

  void Execute(const TrayMenuItem& item);

  void RunTarget(int tag);  // a target item: export it now
  void RereadSettings();    // read the settings again
  void ShowLog();           // show the log
  void ExitProgram();       // end the program (after the running export)

 private:
  bool Suspended() const;
  TMainForm& form_;
  std::function<void(const std::string&)> open_file_;
  std::function<void()> close_;
};

}  // namespace qen
