// The program as a running process: one instance per installation, the
// headless life from start-up to a stop signal, the end after a start-up
// error, the switches that start nothing, the settings folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "core/codepage.h"
#include "core/files.h"
#include "core/ini.h"
#include "config/targets.h"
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

// A settings file saved as UTF-8 by a Linux editor: its Cyrillic keys are
// read (a target switched off with ВКЛ=НЕТ stays off), the results go in
// as UTF-8 behind the administrator's lines, and -check says how it read.
TEST(Program, AUtf8SettingsFileIsReadAndWrittenAsUtf8) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  Installation inst("_U" + std::to_string(getpid()), false);
  const std::string settings = "; настройки аптеки\r\n[PARAM]\r\nUSERNAME=" + Env("QEN_TEST_FB_USER") +
                               "\r\n[2Gis]\r\nВКЛ=НЕТ\r\nOUTPATH=" + out.path() + "\r\n[2Gis_CLIENTS]\r\n3\r\n";
  test::WriteFile(inst.dir / "qenexport.ini", settings);

  Ended all = RunToEnd({QEN_PROGRAM, "-run=ALL"}, inst.Environment());
  EXPECT_EQ(all.status, 1) << all.err;
  EXPECT_NE(all.err.find("Нет включённых ИС для выгрузки"), std::string::npos) << all.err;
  EXPECT_TRUE(Entries(out.path()).empty());

  // Switched on, the same way.
  const std::string on = settings.substr(0, settings.find("НЕТ")) + "ДА" + settings.substr(settings.find("НЕТ") + 6);
  test::WriteFile(inst.dir / "qenexport.ini", on);
  Ended one = RunToEnd({QEN_PROGRAM, "-run=ALL"}, inst.Environment());
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_FALSE(Entries(out.path()).empty());
  const std::string after = test::ReadFile(inst.dir / "qenexport.ini");
  EXPECT_EQ(after.rfind(on + "\r\n[Результат]\r\n2GisOUTDT=", 0), 0u) << after;
  EXPECT_NE(after.find("\r\n2GisOUTSTATUS=Выполнено\r\n"), std::string::npos) << after;

  Ended check = RunToEnd({QEN_PROGRAM, "-check=2Gis"}, inst.Environment());
  EXPECT_NE(check.out.find("Кодировка файлов: " + inst.dir / "qenexport.ini" + " - UTF-8, "), std::string::npos)
      << check.out << check.err;
}

// Run from /usr/bin (as the package installs it): root does not export
// unless it says so, since the service's folders would get root's files;
// the results leave the settings file for the data folder on the first
// start that may write, and copies a killed rewrite left are removed then.
TEST(Program, PackagedLayoutRefusesRootAndMovesTheResultsOut) {
  if (!test::FixtureAvailable() || geteuid() != 0) return;
  test::TempDir out;
  Installation inst("", false);
  const std::string settings = "[PARAM]\nUSERNAME=" + Env("QEN_TEST_FB_USER") + "\n[2Gis]\nOUTPATH=" + out.path() + "\n";
  inst.Write("qenexport.ini", settings + "\n[Результат]\nAMOUTDT=01.02.2025 10:00:00\nAMOUTSTATUS=Выполнено\n" +
                                  "2GisOUTSTATUS=Ошибка\n");
  const std::string before = test::ReadFile(inst.dir / "qenexport.ini");
  test::WriteFile(inst.dir / "qenexport.ini.0123abcd.~ini", "PASSWORD=secret\n");
  test::WriteFile(inst.dir / "qenexport.ini.notacopy.~ini", "mine\n");
  std::vector<std::string> env = inst.Environment();
  env[0] = "QEN_EXE_PATH=/usr/bin/qenexport";
  env.push_back("QEN_CONFIG_DIR=" + inst.dir.path());
  env.push_back("RUNTIME_DIRECTORY=" + inst.data.path());
  const std::string results = inst.data / "qenexport-results.ini";

  // What follows -pass may be a secret: it is not repeated.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"-run=2Gis"}, "-run=2Gis"}, {{"-headless"}, "-headless"}, {{"-check"}, "-check"},
      {{"-run=2Gis", "-pass", "secret"}, "-run=2Gis"}};
  for (const auto& [args, echoed] : refusals) {
    std::vector<std::string> command{QEN_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    Ended refused = RunToEnd(command, env);
    EXPECT_EQ(refused.status, 2) << echoed;
    EXPECT_EQ(refused.err.rfind("run as the qenexport user: runuser -u qenexport -- qenexport " + echoed + "\n", 0), 0u)
        << refused.err;
    EXPECT_EQ(refused.err.find("secret"), std::string::npos);
  }
  EXPECT_TRUE(Entries(inst.data.path()).empty());
  EXPECT_TRUE(Entries(out.path()).empty());
  EXPECT_EQ(test::ReadFile(inst.dir / "qenexport.ini"), before);
  EXPECT_FALSE(FileExists(results));
  // Not migrated yet: -status reads what the settings file still holds.
  Ended old = RunToEnd({QEN_PROGRAM, "-status"}, env);
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_NE(old.out.find("AM\t" + TargetName(0) + "\t01.02.2025 10:00:00\tВыполнено\n"), std::string::npos) << old.out;

  Ended run = RunToEnd({QEN_PROGRAM, "-run=2Gis", "--allow-root"}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(FileExists(out / "3.csv"));
  // The settings file as it was, less its results.
  EXPECT_EQ(test::ReadFile(inst.dir / "qenexport.ini"), before.substr(0, before.find(Utf8ToCp1251("[Результат]"))));
  const IniFile moved(results);
  EXPECT_EQ(moved.encoding(), IniEncoding::kUtf8);
  EXPECT_EQ(moved.ReadString("Результат", "AMOUTDT", ""), "01.02.2025 10:00:00");
  EXPECT_EQ(moved.ReadString("Результат", "2GisOUTSTATUS", ""), "Выполнено");
  const std::string log = inst.Log();
  EXPECT_NE(log.find("перенесены из " + inst.dir / "qenexport.ini" + " в " + results), std::string::npos) << log;
  EXPECT_NE(log.find("оставшаяся от прерванной записи : " + inst.dir / "qenexport.ini.0123abcd.~ini"),
            std::string::npos);
  EXPECT_FALSE(FileExists(inst.dir / "qenexport.ini.0123abcd.~ini"));
  EXPECT_TRUE(FileExists(inst.dir / "qenexport.ini.notacopy.~ini"));

  Ended status = RunToEnd({QEN_PROGRAM, "-status"}, env);
  EXPECT_NE(status.out.find("2Gis\t2Gis\t"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\tВыполнено\n"), std::string::npos) << status.out;
}
