// The program as a running process: one instance per installation, the
// headless life from start-up to a stop signal, the end after a start-up
// error, the switches that start nothing, the settings folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "core/files.h"
#include "shell_support.h"
#include "support/export_harness.h"
#include "support/program_process.h"

using namespace qen;
using qen::test::Child;
using qen::test::Count;
using qen::test::Ended;
using qen::test::Env;
using qen::test::Installation;
using qen::test::RunToEnd;

namespace {

const char* const kLoaded = " Утилита загружена успешно.\r\n";

// Names of the entries of a folder (none for a missing folder).
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::string out;
  test::RunCommand("ls -A '" + folder + "'", &out);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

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

TEST(Program, StartUpErrorsGoToStandardErrorAndTheLogEndsByError) {
  if (!test::FixtureAvailable()) return;
  const std::string id = std::to_string(getpid());
  struct Case {
    std::string name;
    bool settings;
    std::string qendb;  // replaces QenDB.ini; "-" removes it
    std::string error;  // the start of standard error
  };
  const Case cases[] = {
      {"no settings file", false, "", "Ошибка инициализации : Не найден файл конфигурации "},
      {"no QenDB.ini", true, "-", "Ошибка инициализации : "},
      {"database refused", true, "[Db]\nServer=127.0.0.1\nPort=1\nPath=/nowhere.fdb\n[Exe]\nExeSuffix=_R" + id + "\n",
       "Ошибка инициализации : "},
  };
  for (const Case& c : cases) {
    Installation inst(c.qendb.empty() ? "_S" + id : c.qendb == "-" ? "" : "_R" + id, c.settings);
    if (c.qendb == "-") std::remove((inst.dir / "QenDB.ini").c_str());
    else if (!c.qendb.empty()) inst.Write("QenDB.ini", c.qendb);
    Ended e = RunToEnd({QEN_PROGRAM, "-headless"}, inst.Environment());
    EXPECT_EQ(e.status, 2) << c.name;
    EXPECT_EQ(e.err.rfind(c.error, 0), 0u) << c.name << ": " << e.err;
    if (!c.settings) {
      EXPECT_EQ(e.err, c.error + (inst.dir / "qenexport.ini") + "\n");
    }
    std::string log = inst.Log();
    size_t error = log.find(" " + e.err.substr(0, e.err.find('\n')));
    ASSERT_NE(error, std::string::npos) << c.name << ": " << log;
    EXPECT_NE(log.find(" finished by error\r\n", error), std::string::npos) << c.name;
    EXPECT_EQ(log.find(" finished successful"), std::string::npos) << c.name;
    EXPECT_EQ(log.find(kLoaded), std::string::npos) << c.name;
  }
}

TEST(Program, HelpVersionAndUnknownSwitchesStartNothing) {
  test::TempDir other;
  Installation inst("_H" + std::to_string(getpid()), true);
  const std::string refused = "Неизвестный параметр командной строки: -bogus\nСправка: qenexport --help\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_has, err;
  };
  const Case cases[] = {
      {{"--help"}, 0, inst.dir / "qenexport.ini", ""},
      {{"-?", "-headless"}, 0, "--config-dir КАТАЛОГ", ""},
      {{"--config-dir", other.path(), "/H"}, 0, other / "QenDB.ini", ""},
      {{"--version"}, 0, "qenexport " QEN_VERSION "\n", ""},
      {{"-headless", "-bogus"}, 2, "", refused},
      {{"-status", "-bogus", "-pass", "-also-bogus"}, 2, "", refused},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{QEN_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ended e = RunToEnd(args, inst.Environment());
    EXPECT_EQ(e.status, c.status) << c.args[0];
    EXPECT_NE(e.out.find(c.out_has), std::string::npos) << c.args[0] << ": " << e.out;
    if (c.status == 0 && c.args[0] != "--version") {
      EXPECT_NE(e.out.find("Код завершения"), std::string::npos);
    }
    if (c.args[0] == "--version") {
      EXPECT_EQ(e.out, c.out_has);
    }
    EXPECT_EQ(e.err, c.err) << c.args[0];
  }
  // Nothing was started: no log, no lock, no data folder.
  EXPECT_TRUE(Entries(inst.data.path()).empty());
}

TEST(Program, TheSettingsFolderHoldsBothFilesAndTheResults) {
  if (!test::FixtureAvailable()) return;
  test::TempDir exe_dir, out;
  Installation conf("_C" + std::to_string(getpid()), false);
  conf.Write("qenexport.ini", "[PARAM]\nUSERNAME=" + test::Env("QEN_TEST_FB_USER") + "\n[2Gis]\nOUTPATH=" + out.path() + "\n");
  std::vector<std::string> env = {"QEN_EXE_PATH=" + (exe_dir / "qenexport"), "QEN_COMMON_APPDATA=" + conf.data.path()};

  Ended run = RunToEnd({QEN_PROGRAM, "-run=2Gis", "--config-dir", conf.dir.path()}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(FileExists(out / "3.csv"));
  EXPECT_NE(test::ReadAnsiFile(conf.dir / "qenexport.ini").find("2GisOUTSTATUS=Выполнено\r\n"), std::string::npos);
  EXPECT_TRUE(Entries(exe_dir.path()).empty());
  EXPECT_NE(conf.Log().find(" finished successful\r\n"), std::string::npos);

  // The same folder named by the environment, as the service unit does.
  env.push_back("QEN_CONFIG_DIR=" + conf.dir.path());
  Ended status = RunToEnd({QEN_PROGRAM, "-status"}, env);
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("2Gis\t2Gis\t"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\tВыполнено\n"), std::string::npos) << status.out;
}
