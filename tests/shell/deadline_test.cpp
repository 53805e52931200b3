// The late warning of [<code>] DeadlineTime, with the clock of the test:
// the alert on the webhook, the metrics file, the log and the results.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config/run_results.h"
#include "config/settings.h"
#include "config/targets.h"
#include "core/ini.h"
#include "core/log.h"
#include "shell/deadline.h"
#include "shell/main_form.h"
#include "shell/run_report.h"
#include "shell/scheduler.h"
#include "shell_support.h"
#include "support/alert_servers.h"
#include "support/test_support.h"

using namespace qen;
using qen::test::Count;

namespace {

DateTime At(int d, int h, int mi) { return DateTime{2026, 12, d, h, mi, 0, 0}; }

std::chrono::system_clock::time_point TimePoint(const DateTime& d) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

TEST(Deadline, TimesOfDayItReads) {
  struct Case {
    const char* text;
    int minute;  // -1: not a time of day
  };
  const Case cases[] = {{"08:00", 480}, {" 8:05 ", 485}, {"23:59", 1439}, {"00:00", 0},   {"24:00", -1},
                        {"8:5", -1},    {"08.00", -1},   {"", -1},        {"08:00:00", -1}, {"-1:00", -1}};
  for (const Case& c : cases) EXPECT_EQ(MinuteOfDay(c.text).value_or(-1), c.minute) << c.text;
  // Only what the scheduler would run counts as the first scheduled minute.
  EXPECT_EQ(FirstScheduledMinute(NormalizeRunTime("13:30, 06:15, 8:00, 05:00#Пн"), 2), 6 * 60 + 15);
  EXPECT_EQ(FirstScheduledMinute(NormalizeRunTime("13:30, 06:15, #Пн"), 3), std::nullopt);
}

// Thursday 17.12: a good run, then a failed one: in time. Friday: nothing
// delivered by 08:00: one alert, not repeated by later ticks nor by a
// restart, and the metrics show it until a run succeeds. Saturday is not
// a scheduled day.
TEST(Deadline, LateAlertOncePerDay) {
  test::AlertServer hook("http");
  test::TestInstall install;
  test::TempDir out, metrics;
  install.WriteAnsi("qenexport.ini", "[PARAM]\nRUNTIME_2Gis=06:15, #Пн,Вт,Ср,Чт,Пт\n"
                                     "[Notify]\nWebhookUrl=http://127.0.0.1:" + std::to_string(hook.port()) +
                                         "/hook\nInstallation=test\n[Metrics]\nDir=" + metrics.path() +
                                         "\n[2Gis]\nOUTPATH=" + out.path() + "\nDeadlineTime=08:00\n[2Gis_CLIENTS]\n1\n");
  TLogger::Init(3, false);
  // The settings as the program reads them, with [Notify] and [Metrics].
  TParam params;
  PerTarget<bool> enabled;
  std::string tmp;
  std::shared_ptr<const RunObservers> observers;
  SettingsContext ctx{params, enabled, tmp, [](const std::string&, const std::string&) {}, nullptr, nullptr,
                      [&](const IniFile& ini) { observers = ProgramRunObservers(ini); }};
  ASSERT_EQ(ReadSettings(ctx), "");
  const int t = FindTargetByCode("2Gis");
  ASSERT_TRUE(enabled[t]);
  ASSERT_EQ(params.Targets[t].DeadlineMinute, 8 * 60);

  auto run = [&](const DateTime& when, const std::string& result) {
    RunFacts facts;
    facts.t = t;
    facts.outcome = RunOutcome::OfResult(result);
    facts.started = TimePoint(when);
    if (auto send = TellRunEnded(*observers, facts)) send();
  };
  // The webhook hears the failed and recovered runs too.
  auto late_alerts = [&] {
    std::vector<std::string> late;
    for (const std::string& a : hook.Received())
      if (a.find("\"status\":\"late\"") != std::string::npos) late.push_back(a);
    return late;
  };
  const std::string prom = metrics.path() + "qenexport.prom";
  const std::string late_metric = "qenexport_late{target=\"2Gis\",name=\"2Gis\"} ";

  DeadlineWatch watch;
  run(At(17, 6, 20), "");
  run(At(17, 7, 0), "Ошибка выгрузки данных в \"2Gis\" нет связи");
  watch.Check(params, enabled, At(17, 8, 0), observers);
  watch.Check(params, enabled, At(18, 7, 59), observers);
  EXPECT_TRUE(late_alerts().empty());
  watch.Check(params, enabled, At(18, 8, 0), observers);
  watch.Check(params, enabled, At(18, 8, 1), observers);
  DeadlineWatch restarted;
  restarted.Check(params, enabled, At(18, 9, 0), observers);
  const auto alerts = late_alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].find("\"result\":\"срок 08:00, последняя успешная выгрузка 17.12.2026 6:20:00\\r\\n"
                           "Последний результат: Ошибка выгрузки данных в \\\"2Gis\\\" нет связи\""),
            std::string::npos)
      << alerts[0];
  const std::string log = install.ReadLog();
  EXPECT_EQ(Count(log, " Выгрузка 2Gis не выполнена к сроку: срок 08:00, последняя успешная выгрузка 17.12.2026 "
                       "6:20:00\r\n"),
            1u)
      << log;
  EXPECT_EQ(IniFile(install.settings_file()).ReadString(kResultSection, "2GisLATEDATE", ""), "18.12.2026");
  EXPECT_NE(test::ReadFile(prom).find(late_metric + "1\n"), std::string::npos) << test::ReadFile(prom);

  run(At(18, 9, 30), "");
  EXPECT_NE(test::ReadFile(prom).find(late_metric + "0\n"), std::string::npos) << test::ReadFile(prom);
  restarted.Check(params, enabled, At(19, 8, 0), observers);  // Saturday
  EXPECT_EQ(late_alerts().size(), 1u);
}

// The scheduler's tick looks while no export runs: one still going on at
// the deadline may yet deliver in time.
TEST(Deadline, TheTickWarnsOnceNoExportRuns) {
  test::TestInstall install;
  install.WriteAnsi("qenexport.ini", "[PARAM]\n");
  TLogger::Init(3, false);
  TMainForm form;
  form.wait_after_run = nullptr;
  const int t = FindTargetByCode("2Gis");
  form.Params.Targets[t].RunTime = NormalizeRunTime("06:15");
  form.Params.Targets[t].DeadlineMinute = 8 * 60;
  form.Enabled[t] = true;
  DateTime now = DateTime::Now();
  now.hour = 8;
  now.minute = now.second = now.msec = 0;
  TScheduler scheduler(form, [&] { return now; });
  const std::string line = " Выгрузка 2Gis не выполнена к сроку: срок 08:00, успешных выгрузок нет\r\n";
  form.SetIsProcessing(true);
  scheduler.Tick();
  EXPECT_EQ(Count(install.ReadLog(), line), 0u);
  form.SetIsProcessing(false);
  scheduler.Tick();
  now.second = 1;
  scheduler.Tick();
  EXPECT_EQ(Count(install.ReadLog(), line), 1u) << install.ReadLog();
}
