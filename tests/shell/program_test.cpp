// The program as a running process: one instance per installation, the
// headless life from start-up to a stop signal, the end after a settings
// error.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "core/mixfunc.h"
#include "shell_support.h"
#include "support/export_harness.h"
#include "support/program_process.h"

using namespace qen;
using qen::test::Child;
using qen::test::Count;
using qen::test::Installation;

namespace {

const char* const kLoaded = " Утилита загружена успешно.\r\n";

}  // namespace

TEST(Program, InstallationsRunSideBySideAndASecondStartEndsSilently) {
  if (!test::FixtureAvailable()) return;
  const std::string id = std::to_string(getpid());
  Installation a("_A" + id, true), b("_B" + id, true);

  Child first_a({QEN_PROGRAM, "-headless"}, a.Environment());
  ASSERT_TRUE(a.WaitForLog(kLoaded, 60)) << a.Log();
  // Without a display the normal start runs headless too.
  std::vector<std::string> no_display = b.Environment();
  no_display.push_back("DISPLAY=");
  Child first_b({QEN_PROGRAM}, no_display);
  ASSERT_TRUE(b.WaitForLog(kLoaded, 60)) << b.Log();

  // A second tray start ends silently (the refusals of the other starts are
  // told in the fault suite).
  std::vector<std::string> a_no_display = a.Environment();
  a_no_display.push_back("DISPLAY=");
  Child second_a({QEN_PROGRAM}, a_no_display);
  EXPECT_EQ(second_a.Wait(30), 0);
  EXPECT_EQ(Count(a.Log(), " started\r\n"), 1u);

  // A service manager's stop: the program ends at once, with its finish entry.
  first_a.Signal(SIGTERM);
  first_b.Signal(SIGTERM);
  EXPECT_EQ(first_a.Wait(30), 0);
  EXPECT_EQ(first_b.Wait(30), 0);
  for (const Installation* inst : {&a, &b}) {
    std::string log = inst->Log();
    size_t stopped = log.find(" Программа остановлена по сигналу завершения\r\n");
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_NE(log.find(" finished successful\r\n", stopped), std::string::npos) << log;
  }
}

TEST(Program, ASettingsErrorEndsTheProgramAfterStartUp) {
  if (!test::FixtureAvailable()) return;
  Installation inst("_S" + std::to_string(getpid()), false);
  Child program({QEN_PROGRAM, "-headless"}, inst.Environment());
  EXPECT_EQ(program.Wait(60), 2);
  std::string log = inst.Log();
  size_t error = log.find(" Ошибка инициализации : Не найден файл конфигурации " + (inst.dir / "qenexport.ini") + "\r\n");
  ASSERT_NE(error, std::string::npos) << log;
  EXPECT_NE(log.find(" finished successful\r\n", error), std::string::npos);
  EXPECT_EQ(log.find(kLoaded), std::string::npos);
}
