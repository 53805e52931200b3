#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/run_results.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"
#include "config/settings.h"
#include "platform/instance_lock.h"
#include "platform/system.h"
#include "support/test_support.h"

using namespace qen;
using qen::test::TestInstall;

TEST(RunResults, MinutesOfTodayAreServedOnce) {
  TestInstall inst;
  inst.WriteAnsi("qenexport.ini", "; keep me\n[PARAM]\nUSERNAME=u\n[Результат]\nRUNDATE=01.01.2000\nRUNTIME=09:00\n");
  const test::RunClock clock;
  EXPECT_TRUE(CanRunAt("09:00"));  // yesterday's list does not count
  RegisterRunTime("09:00");
  RegisterRunTime("09:00");
  RegisterRunTime("");
  EXPECT_FALSE(CanRunAt("09:00"));
  EXPECT_TRUE(CanRunAt("09:01"));
  IniFile ini(inst.settings_file());
  const std::string run_date = ini.ReadString("Результат", "RUNDATE", "");
  EXPECT_EQ(run_date, clock.Either("dd.mm.yyyy", run_date));
  EXPECT_EQ(ini.ReadString("Результат", "RUNTIME", ""), "09:00,09:00");
  EXPECT_EQ(test::ReadAnsiFile(inst.settings_file()).rfind("; keep me\r\n[PARAM]\r\nUSERNAME=u\r\n", 0), 0u);
}

TEST(RunResults, OutcomeOnOneLineAndLastExportTime) {
  TestInstall inst;
  inst.WriteAnsi("qenexport.ini", "[PARAM]\n");
  DateTime before = DateTime::Now();
  before.msec = 0;
  EXPECT_GE(GetLastExportTime(13).ToSeconds(), before.ToSeconds());  // never exported: now
  SaveExportResult(13, "");
  SaveExportResult(0, "Ошибка выгрузки\r   ВНИМАНИЕ!\r\n   При выгрузке");
  IniFile ini(inst.settings_file());
  EXPECT_EQ(ini.ReadString("Результат", "2GisOUTSTATUS", ""), "Выполнено");
  EXPECT_EQ(ini.ReadString("Результат", "AMOUTSTATUS", ""), "Ошибка выгрузки    ВНИМАНИЕ!    При выгрузке");
  DateTime saved = GetLastExportTime(13);
  EXPECT_LE(std::abs(saved.ToSeconds() - DateTime::Now().ToSeconds()), 2);
  EXPECT_EQ(ini.ReadString("Результат", "2GisOUTDT", ""), DateTimeToStr(saved));
}

TEST(RunResults, DurationBesideTheOutcome) {
  TestInstall inst;
  inst.WriteAnsi("qenexport.ini", "[PARAM]\n[Результат]\n2GisOUTSECS=,\n");
  EXPECT_EQ(LastExportSeconds(13), -1);  // unreadable: none
  EXPECT_EQ(LastExportSeconds(0), -1);
  SaveExportResult(13, "", 12.345);
  SaveExportResult(0, "Ошибка");  // no duration given: none written
  IniFile ini(inst.settings_file());
  EXPECT_EQ(ini.ReadString("Результат", "2GisOUTSECS", ""), "12.3");
  EXPECT_EQ(ini.ReadString("Результат", "2GisOUTSTATUS", ""), "Выполнено");
  EXPECT_FALSE(ini.ReadString("Результат", "2GisOUTDT", "").empty());
  EXPECT_EQ(ini.ReadString("Результат", "AMOUTSECS", "-"), "-");
  EXPECT_DOUBLE_EQ(LastExportSeconds(13), 12.3);
  EXPECT_EQ(LastExportSeconds(0), -1);
}

TEST(RunResults, UnreadableSettingsStopScheduledRuns) {
  TestInstall inst;
  TLogger::Init(3, false);
  test::WriteFile(inst.settings_file(), "");
  std::string dir_as_file = inst.settings_file();
  // A folder where the settings file should be cannot be written.
  std::remove(dir_as_file.c_str());
  ForceFolderNoRaise(dir_as_file);
  RegisterRunTime("09:00");
  EXPECT_NE(inst.ReadLog().find("Ошибка регистрации времени запуска : "), std::string::npos);
}

// A run that failed after one that succeeded, killed while its outcome is
// recorded (the process ends right after a replacement of the file, as a
// kill there would end it): the file says either the old time and outcome
// or the new ones, never the new time with the old "Выполнено".
TEST(RunResults, TimeAndOutcomeOfARunAreRecordedInOneReplacement) {
  TestInstall inst;
  const std::string before = "[Результат]\nAMOUTDT=01.02.2025 10:00:00\nAMOUTSTATUS=Выполнено\n";
  inst.WriteAnsi("qenexport.ini", before);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IniFile::SetReplaceHookForTests([](const std::string&) { _exit(0); });
    SaveExportResult(0, "Ошибка выгрузки");
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no replacement of the file: " << status;
  IniFile ini(inst.settings_file());
  const std::string when = ini.ReadString("Результат", "AMOUTDT", "");
  const std::string outcome = ini.ReadString("Результат", "AMOUTSTATUS", "");
  EXPECT_TRUE((when == "01.02.2025 10:00:00" && outcome == "Выполнено") ||
              (when != "01.02.2025 10:00:00" && outcome == "Ошибка выгрузки"))
      << when << " / " << outcome;
}

// Run from /usr/bin the program finds the package's folders by itself; the
// environment still names others, and a program elsewhere keeps its
// settings and results beside it.
TEST(RunResults, PackagedLayoutKeepsTheResultsOutOfTheSettingsFolder) {
  TestInstall inst;
  EXPECT_EQ(ResultsFileName(), inst.settings_file());
  const test::ScopedEnv exe("QEN_EXE_PATH", "/usr/bin/qenexport");
  {
    const test::ScopedEnv config("QEN_CONFIG_DIR", ""), data("QEN_COMMON_APPDATA", ""), run("RUNTIME_DIRECTORY", "");
    EXPECT_EQ(platform::ConfigDir(), "/etc/qenexport/");
    EXPECT_EQ(SettingsFileName(), "/etc/qenexport/qenexport.ini");
    EXPECT_EQ(platform::CommonAppDataDir(), "/var/lib/qenexport/");
    EXPECT_EQ(ResultsFileName(), "/var/lib/qenexport/qenexport-results.ini");
    EXPECT_EQ(platform::InstanceLockFolder(TLogger::GetAppDir()), "/run/qenexport");
  }
  const test::ScopedEnv config("QEN_CONFIG_DIR", inst.dir()), run("RUNTIME_DIRECTORY", "/run/other");
  EXPECT_EQ(SettingsFileName(), inst.settings_file());
  EXPECT_EQ(ResultsFileName(), inst.app_data() + "qenexport-results.ini");
  EXPECT_EQ(platform::InstanceLockFolder(TLogger::GetAppDir()), "/run/other");
}
