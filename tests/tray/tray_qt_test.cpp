// The Qt tray on a virtual X display (Xvfb) while an export runs: its menu
// opens and answers, the hint shows the export's progress, target items do
// nothing, and "Выход" ends the program once the export is over and
// recorded. The export is held by a test exporter until the tray has shown
// all that, with a deadline on every wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "config/run_results.h"
#include "config/targets.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/progress.h"
#include "exporters/registry.h"
#include "shell/main_form.h"
#include "shell/scheduler.h"
#include "shell/tray_menu.h"
#include "shell/tray_qt.h"
#include "support/test_support.h"

extern char** environ;

using namespace qen;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int k2Gis = 13;

// Xvfb on a display number nobody uses; killed by its pid at the end.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    for (int n = 170; n < 230; ++n) {
      if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0 ||
          access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
        continue;
      display_ = ":" + std::to_string(n);
      break;
    }
    std::string program = "Xvfb";
    std::vector<std::string> args{program, display_, "-screen", "0", "800x600x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Nothing of it on the test's output, which must close when the test ends.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    for (auto end = Clock::now() + std::chrono::seconds(10); pid_ > 0 && Clock::now() < end;) {
      if (access(socket.c_str(), F_OK) == 0) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  const std::string& name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  bool ready_ = false;
};

// The held export: the run skeleton around a body that reports progress
// as the real writers and queries do, then waits to be let go.
std::shared_future<void> g_release;
std::atomic<int> g_runs{0};
std::atomic<bool> g_holding{false};

std::string HeldExport(ExportEnv& env) {
  ++g_runs;
  return RunSkeleton(env, k2Gis, [](ExportRun&) {
    RunProgress::SetDepartment("3");
    RunProgress::SetFile("/somewhere/held.csv");
    for (int i = 0; i < 12500; ++i) RunProgress::AddRow();
    g_holding = true;
    g_release.wait_for(std::chrono::seconds(30));
    g_holding = false;
  });
}

}  // namespace

TEST(TrayQt, AnswersWhileAnExportRunsAndExitsAfterIt) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "no Xvfb";
  setenv("DISPLAY", display.name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  test::TestInstall inst;
  inst.WriteAnsi("qenexport.ini", "[PARAM]\n");
  TLogger::Init(3, false);
  TLogger::LogStrTime("start");

  QtTray tray({"qen_tray_tests"});
  TMainForm form(&tray);
  form.TmpDir = inst.app_data() + "Tmp/";
  form.Enabled[k2Gis] = true;
  form.wait_after_run = [&tray](int ms) { tray.Wait(ms); };
  int closed = 0;
  TrayCommands commands(form, nullptr, [&] {
    ++closed;
    tray.Quit();
  });
  tray.Attach(form, commands);
  const std::vector<TrayMenuItem> items = TrayMenuItems(form);
  // The 2Gis item and Exit (the last item), wherever the blocks put them.
  const size_t k2GisItem = static_cast<size_t>(
      std::find_if(items.begin(), items.end(), [](const TrayMenuItem& i) { return i.tag == k2Gis; }) - items.begin());
  const size_t kExitItem = items.size() - 1;
  ASSERT_LT(k2GisItem, items.size());
  ASSERT_EQ(items[kExitItem].kind, TrayItemKind::Exit);

  form.find_exporter = [](int t) { return t == k2Gis ? &HeldExport : FindExporter(t); };
  std::promise<void> release;
  g_release = release.get_future().share();

  // What the tray's thread saw while the export was held.
  bool menu_opened = false, second_choice_returned = false, timed_out = false;
  std::string hint;
  Clock::time_point held_since{};
  QTimer probe;
  probe.setInterval(50);
  QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
    if (!g_holding) return;
    if (held_since == Clock::time_point{}) {
      held_since = Clock::now();
      tray.menu()->popup(QPoint(40, 40));
      // A target chosen now does nothing and returns at once.
      commands.Execute(items[k2GisItem]);
      second_choice_returned = true;
      return;
    }
    if (!menu_opened) {
      menu_opened = tray.menu()->isVisible();
      return;
    }
    // The hint is refreshed once a second.
    if (Clock::now() - held_since < std::chrono::milliseconds(1500)) return;
    hint = tray.icon()->toolTip().toStdString();
    tray.menu()->actions()[static_cast<int>(kExitItem)]->trigger();
    tray.menu()->hide();
    probe.stop();
    release.set_value();
  });
  probe.start();
  // A last resort, so that a tray that does not answer still ends the test.
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &deadline, [&] {
    timed_out = true;
    if (probe.isActive()) {
      probe.stop();
      release.set_value();
    }
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  });
  deadline.start(40000);

  QTimer::singleShot(0, [&] { commands.Execute(items[k2GisItem]); });
  TScheduler scheduler(form);
  tray.Run(scheduler);  // until the deferred Exit ends it

  EXPECT_FALSE(timed_out);
  EXPECT_TRUE(menu_opened);
  EXPECT_TRUE(second_choice_returned);
  EXPECT_EQ(g_runs, 1);
  EXPECT_EQ(hint, "Выгрузка товарных запасов в ИС. Обработка: 2Gis, отдел 3, файл held.csv, 12 500 строк");
  EXPECT_TRUE(form.ExitRequested());
  EXPECT_EQ(closed, 0);  // not closed at once: ended by the loop after the export
  EXPECT_FALSE(form.Busy());
  EXPECT_EQ(IniFile(inst.settings_file()).ReadString(kResultSection, "2GisOUTSTATUS", ""), "Выполнено");
  // (No box after an export that Exit ends: one would have held the loop
  // until the deadline.)
  const std::string log = inst.ReadLog();
  EXPECT_NE(log.find(" Выход по окончании выгрузки\r\n"), std::string::npos) << log;
}
