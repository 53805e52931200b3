// The desktop tray with Qt 6: the icon with its states and hint, the pop-up
// menu on a right click, the message boxes and the one-second timer. All of
// it runs on the main thread, like the exports it starts. Only the program
// links this file; the program logic it drives knows nothing of Qt.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mixfunc.h"
#include "platform/process.h"
#include "shell/app.h"
#include "shell/main_form.h"
#include "shell/scheduler.h"
#include "shell/tray_menu.h"

// The five images, drawn by icons/make-icons.sh.
#include "icons/exit.xpm"
#include "icons/export.xpm"
#include "icons/log.xpm"
#include "icons/ready.xpm"
#include "icons/waiting.xpm"

namespace qen {
namespace {

constexpr const char* kAppTitle = "Экспорт данных в Информационные системы";

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Qt ends the process when it cannot reach the display, so look first: a
// local display ":N" must have its socket.
bool DisplayReachable() {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) return false;
  std::string display = d;
  if (display[0] != ':') return true;  // a remote display: let Qt try
  std::string number = display.substr(1, display.find('.') - 1);
  return access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0;
}

class QtTray final : public TrayFrontEnd, public TrayView {
 public:
  explicit QtTray(const std::vector<std::string>& args) : args_(args) {
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    argc_ = static_cast<int>(args_.size());
    // A display that refuses us must not end the program: Qt then falls
    // back to drawing off screen, where there is no tray, and the program
    // runs headless. Programs we start later get the environment unchanged.
    const bool choose_platform = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (choose_platform) qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_.data());
    if (choose_platform) qunsetenv("QT_QPA_PLATFORM");
    QApplication::setApplicationName("qenexport");
    QApplication::setApplicationDisplayName(kAppTitle);
    // Closing a message box must not end a program that has no windows.
    QApplication::setQuitOnLastWindowClosed(false);
    const char* const* xpm[] = {ready_xpm, export_xpm, waiting_xpm, exit_xpm, log_xpm};
    for (size_t i = 0; i < images_.size(); ++i) images_[i] = QIcon(QPixmap(xpm[i]));
  }

  ~QtTray() override {
    if (icon_) icon_->hide();
    icon_.reset();
    menu_.reset();
    app_.reset();
  }

  bool TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

  TrayView& view() override { return *this; }

  void Wait(int milliseconds) override {
    // The icon shows "waiting" meanwhile; the form counts this as busy, so
    // ticks and menu commands that come in do nothing.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
  }

  void Attach(TMainForm& form, TrayCommands& commands) override {
    form_ = &form;
    commands_ = &commands;
    menu_ = std::make_unique<QMenu>();
    for (const TrayMenuItem& item : TrayMenuItems(form)) {
      QAction* action = nullptr;
      if (item.kind == TrayItemKind::Separator) {
        action = menu_->addSeparator();
      } else {
        action = menu_->addAction(Q(item.caption));
        if (item.image >= 0) action->setIcon(images_[static_cast<size_t>(item.image)]);
        QObject::connect(action, &QAction::triggered, action, [this, item] { commands_->Execute(item); });
      }
      action->setVisible(item.visible);
      actions_.push_back(action);
    }
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setContextMenu(menu_.get());  // right click; a left click does nothing
    ShowState(State::Initialising);
    icon_->show();
  }

  void Run(TScheduler& scheduler) override {
    if (quit_requested_) return;
    // Single shots, started again after each tick returns: ticks never
    // overlap, and a busy main thread delays the next one.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(TScheduler::kIntervalMs);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
      if (!platform::StopRequested()) scheduler.JvTimerTimer();
      if (platform::StopRequested()) QCoreApplication::quit();
      else timer.start();
    });
    timer.start();
    QApplication::exec();
  }

  void Quit() override {
    quit_requested_ = true;
    QCoreApplication::quit();
  }

  void ShowState(State state) override {
    if (!icon_) return;
    icon_->setIcon(images_[static_cast<size_t>(TrayImage(state))]);
    icon_->setToolTip(Q(TrayHint(state)));
  }

  void SetActionsSuspended(bool) override {
    // The commands ask the form whether it is busy; nothing to draw.
  }

  void TargetsChanged() override {
    if (!form_) return;
    std::vector<TrayMenuItem> items = TrayMenuItems(*form_);
    for (size_t i = 0; i < items.size() && i < actions_.size(); ++i) {
      if (items[i].kind != TrayItemKind::Separator) actions_[i]->setText(Q(items[i].caption));
      actions_[i]->setVisible(items[i].visible);
    }
  }

  void ShowMessage(Box box, const std::string& text) override {
    std::string plain = text;
    for (size_t p; (p = plain.find("\r\n")) != std::string::npos;) plain.replace(p, 2, "\n");
    QMessageBox message(box == Box::Info ? QMessageBox::Information : QMessageBox::Critical, kAppTitle,
                        Q(plain));
    message.setTextFormat(Qt::PlainText);
    message.addButton(box == Box::ErrorClose ? "Закрыть" : "ОК", QMessageBox::AcceptRole);
    message.exec();
  }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::unique_ptr<QApplication> app_;
  std::array<QIcon, 5> images_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::vector<QAction*> actions_;  // one per menu item, separators included
  TMainForm* form_ = nullptr;
  TrayCommands* commands_ = nullptr;
  bool quit_requested_ = false;
};

std::unique_ptr<TrayFrontEnd> OpenQtTray(const std::vector<std::string>& args) {
  if (!DisplayReachable()) return nullptr;
  auto tray = std::make_unique<QtTray>(args);
  if (!tray->TrayAvailable()) {
    TLogger::LogStrTime("Системный трей недоступен: программа работает без значка");
    return nullptr;
  }
  return tray;
}

[[maybe_unused]] const bool registered = RegisterTrayFactory(&OpenQtTray);

}  // namespace
}  // namespace qen
