#include <gtest/gtest.h>

#include "config/run_results.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"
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
