/*
 * Describes the tray menu as a list of items and carries out the chosen one. TrayMenuItems reads
 * captions and visibility from the form; Execute dispatches an item by its kind to a command,
 * which asks the form whether it is busy before acting on it.
 */
#include "shell/tray_menu.h"

#include "config/targets.h"
#include "core/log.h"
#include "shell/main_form.h"

namespace qen {

// A disabled target stays in the list with visible false instead of being left out.
// QtTray::TargetsChanged pairs these items with its menu actions by position, so dropping one
// would put later captions on the wrong actions.
std::vector<TrayMenuItem> TrayMenuItems(const TMainForm& form) {
  std::vector<TrayMenuItem> items;
  auto separator = [&] { items.push_back({TrayItemKind::Separator, -1, "", -1, true}); };
  auto block = [&](const auto& targets) {
    for (int t : targets) items.push_back({TrayItemKind::Target, t, TargetName(t), kImageExport, form.Enabled[t]});
  };
  items.push_back({TrayItemKind::About, -1, form.about_caption, -1, true});
  separator();
  items.push_back({TrayItemKind::Init, -1, "Реинициализация", kImageWaiting, true});
  separator();
  block(MenuBlockTargets(MenuBlock::A));
  separator();
  block(MenuBlockTargets(MenuBlock::B));
  separator();
  items.push_back({TrayItemKind::Log, -1, "Просмотр журнала", kImageLog, true});
  separator();
  items.push_back({TrayItemKind::Exit, -1, "Выход", kImageExit, true});
  return items;
}

// The form is held by reference and must outlive this object. Either callback may be empty; its
// command then does nothing.
TrayCommands::TrayCommands(TMainForm& form, std::function<void(const std::string&)> open_file,
                           std::function<void()> close)
    : form_(form), open_file_(std::move(open_file)), close_(std::move(close)) {}

bool TrayCommands::Suspended() const { return form_.Busy(); }

void TrayCommands::Execute(const TrayMenuItem& item) {
  switch (item.kind) {
    case TrayItemKind::Target: RunTarget(item.tag); break;
    case TrayItemKind::Init: RereadSettings(); break;
    case TrayItemKind::Log: ShowLog(); break;
    case TrayItemKind::Exit: ExitProgram(); break;
    case TrayItemKind::About:
    case TrayItemKind::Separator: break;
  }
}

// The tag's range is checked before it indexes Enabled, since separators and fixed items carry -1.
void TrayCommands::RunTarget(int tag) {
  // A menu drawn before the settings switched the target off is stale.
  if (Suspended() || tag < 0 || tag >= TargetCount() || !form_.Enabled[tag]) return;
  form_.RunExport(tag, true);
}

// ReadSettings returns an empty string on success and the error text otherwise; only an error is
// shown and logged.
void TrayCommands::RereadSettings() {
  if (Suspended()) return;
  std::string e = form_.ReadSettings();
  if (e.empty()) return;
  form_.ShowMessage(TrayView::Box::ErrorOk,
                    "Внимание! Ошибка инициализации ПО.\r\n Проверьте файл настройки.\r\n" + e);
  TLogger::LogStrTime(e, LogPriority::Error);
}

void TrayCommands::ShowLog() {
  if (Suspended() || !open_file_) return;
  std::string file = TLogger::GetLogFile();
  if (!file.empty()) open_file_(file);
}

// Unlike the other commands, this one is not dropped while the form is busy: the request is left
// with the form, and QtTray::Run quits once Busy turns false.
void TrayCommands::ExitProgram() {
  if (!close_) return;
  if (Suspended()) {
    // An export is not cut off: it finishes and is recorded, then the
    // program ends, as on a stop signal.
    if (!form_.ExitRequested()) TLogger::LogStrTime("Выход по окончании выгрузки");
    // Set after the check above, so choosing Exit again during the same export does not log the
    // line twice.
    form_.RequestExitAfterRun();
    return;
  }
  close_();
}

}  // namespace qen
