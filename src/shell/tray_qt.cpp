// The desktop tray with Qt 6: the icon with its states and hint, the pop-up
// menu on a right click, the message boxes and the one-second timer, all on
// the main thread. An export runs on a thread of its own meanwhile, so the
// icon, its hint (with the export's progress) and its menu keep answering.
// Only the program and its tray test link this file; the program logic it
// drives knows nothing of Qt.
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
#include <QThread>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/progress.h"
#include "platform/process.h"
#include "shell/app.h"
#include "shell/main_form.h"
#include "shell/scheduler.h"
#include "shell/tray_menu.h"
#include "shell/tray_qt.h"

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

bool OnGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

}  // namespace

QtTray::QtTray(const std::vector<std::string>& args) : args_(args) {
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
  // The hint follows the export at most once a second.
  progress_timer_ = std::make_unique<QTimer>();
  progress_timer_->setInterval(1000);
  QObject::connect(progress_timer_.get(), &QTimer::timeout, progress_timer_.get(), [this] { RefreshProgress(); });
}

QtTray::~QtTray() {
  progress_timer_.reset();
  if (icon_) icon_->hide();
  icon_.reset();
  menu_.reset();
  app_.reset();
}

bool QtTray::TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtTray::Wait(int milliseconds) {
  if (!OnGuiThread()) {
    // The pause after an export, on the export's thread: the form counts it
    // as busy, the tray goes on answering. Exit or a stop cuts it short.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end && !platform::StopRequested() &&
           !(form_ && form_->ExitRequested()))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return;
  }
  // At start-up, on the tray's thread: the icon shows "waiting" meanwhile;
  // the form counts this as busy, so ticks and menu commands that come in
  // do nothing.
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

void QtTray::RunOffThread(const std::function<void()>& work) {
  QEventLoop loop;
  std::atomic<bool> done{false};
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // Nothing quits the application while the form is busy, so only the
  // worker's call ends this loop.
  while (!done) loop.exec();
  worker.join();
  if (error) std::rethrow_exception(error);
}

void QtTray::Attach(TMainForm& form, TrayCommands& commands) {
  form_ = &form;
  commands_ = &commands;
  form.run_export_work = [this](const std::function<void()>& work) { RunOffThread(work); };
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

void QtTray::Run(TScheduler& scheduler) {
  if (quit_requested_) return;
  // Single shots, started again after each tick returns: ticks never
  // overlap, and a running export delays the next one. The program ends
  // on a stop signal or a deferred Exit only once no export runs.
  QTimer timer;
  timer.setSingleShot(true);
  timer.setInterval(TScheduler::kIntervalMs);
  auto ending = [this] { return platform::StopRequested() || (form_ && form_->ExitRequested()); };
  QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
    if (!ending()) scheduler.Tick();
    if (ending() && !(form_ && form_->Busy())) QCoreApplication::quit();
    else timer.start();
  });
  timer.start();
  QApplication::exec();
}

void QtTray::Quit() {
  quit_requested_ = true;
  QCoreApplication::quit();
}

void QtTray::ShowState(State state) {
  if (OnGuiThread()) {
    ShowStateHere(state);
    return;
  }
  // From the export's thread: drawn by the tray's thread, in order.
  QMetaObject::invokeMethod(app_.get(), [this, state] { ShowStateHere(state); }, Qt::QueuedConnection);
}

void QtTray::ShowStateHere(State state) {
  if (!icon_) return;
  icon_->setIcon(images_[static_cast<size_t>(TrayImage(state))]);
  icon_->setToolTip(Q(TrayHint(state)));
  if (state == State::Processing) progress_timer_->start();
  else progress_timer_->stop();
}

void QtTray::RefreshProgress() {
  if (!icon_) return;
  const QString hint = Q(TrayProgressHint(RunProgress::Snapshot()));
  if (icon_->toolTip() != hint) icon_->setToolTip(hint);
}

void QtTray::TargetsChanged() {
  if (!form_) return;
  std::vector<TrayMenuItem> items = TrayMenuItems(*form_);
  for (size_t i = 0; i < items.size() && i < actions_.size(); ++i) {
    if (items[i].kind != TrayItemKind::Separator) actions_[i]->setText(Q(items[i].caption));
    actions_[i]->setVisible(items[i].visible);
  }
}

void QtTray::ShowMessage(Box box, const std::string& text) {
  std::string plain = text;
  for (size_t p; (p = plain.find("\r\n")) != std::string::npos;) plain.replace(p, 2, "\n");
  QMessageBox message(box == Box::Info ? QMessageBox::Information : QMessageBox::Critical, kAppTitle, Q(plain));
  message.setTextFormat(Qt::PlainText);
  message.addButton(box == Box::ErrorClose ? "Закрыть" : "ОК", QMessageBox::AcceptRole);
  message.exec();
}

namespace {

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
