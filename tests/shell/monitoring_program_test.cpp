// The program's runs seen from monitoring: the metrics file read by the
// format's real parser, the webhook's failed/recovered pair, -status --json.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "core/ini.h"
#include "shell/status_json.h"
#include "support/alert_servers.h"
#include "support/export_harness.h"
#include "support/program_process.h"

using namespace qen;

namespace {

// "metric target" → value, as prometheus_client's parser reads the file.
std::map<std::string, double> ParseMetrics(const std::string& file) {
  std::string out;
  // The script prints one "name target value" line per sample, and a sample without a target label
  // raises KeyError, which gives a nonzero status. The script and the path both stand in single
  // quotes for the shell, so neither may contain one.
  int rc = test::RunCommand(test::SystemPython() +
                                " -c 'import sys\n"
                                "from prometheus_client.parser import text_string_to_metric_families as parse\n"
                                "for family in parse(open(sys.argv[1], encoding=\"utf-8\").read()):\n"
                                "  for s in family.samples: print(s.name, s.labels[\"target\"], repr(s.value))' '" +
                                file + "'",
                            &out);
  // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
  // return void.
  EXPECT_EQ(rc, 0) << out;
  std::map<std::string, double> values;
  std::istringstream in(out);
  std::string name, target;
  double value;
  while (in >> name >> target >> value) values[name + " " + target] = value;
  return values;
}

}  // namespace

TEST(MonitoringProgram, FailedThenRecoveredRunInMetricsWebhookAndJsonStatus) {
  if (!test::FixtureAvailable()) return;
  test::AlertServer hook("http");
  test::TempDir out, metrics;
  test::Installation inst("_mon" + std::to_string(getpid()), false);
  // No folder can be created under /proc, even by root, so the first run is bound to fail on its
  // output path.
  inst.WriteSettings("", "[2Gis]\nOUTPATH=/proc/qen-nowhere/\n[Notify]\nWebhookUrl=http://127.0.0.1:" +
                             std::to_string(hook.port()) + "/\nInstallation=test\n[Metrics]\nDir=" + metrics.path() +
                             "\n");
  {
    test::Child run({QEN_PROGRAM, "-run=2Gis"}, inst.Environment());
    ASSERT_EQ(run.Wait(120), 1) << inst.Log();
  }
  // The metrics file carries the installation's suffix, so the name here must be built from the
  // same "_mon" and process id as above.
  const std::string prom = metrics.path() + "qenexport_mon" + std::to_string(getpid()) + ".prom";
  auto failed = ParseMetrics(prom);
  EXPECT_EQ(failed["qenexport_last_run_success 2Gis"], 0);
  EXPECT_EQ(failed["qenexport_last_success_timestamp_seconds 2Gis"], 0);
  EXPECT_EQ(failed["qenexport_last_run_files 2Gis"], 0);

  // Only the output folder changes. The installation has to stay the same, because a success
  // counts as a recovery only after a failure already recorded there.
  IniFile(inst.dir / "qenexport.ini").WriteString("2Gis", "OUTPATH", out.path());
  {
    test::Child run({QEN_PROGRAM, "-run=2Gis"}, inst.Environment());
    ASSERT_EQ(run.Wait(120), 0) << inst.Log();
  }
  auto ok = ParseMetrics(prom);
  // The folder itself gives the expected numbers. The failed run had another path, so what lies
  // here came from the second run alone.
  int64_t files = 0, bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(out.path())) {
    ++files;
    bytes += static_cast<int64_t>(e.file_size());
  }
  // Without a delivered file the comparisons of counts and sizes below would hold as 0 == 0 and
  // prove nothing.
  ASSERT_GT(files, 0);
  EXPECT_EQ(ok["qenexport_last_run_success 2Gis"], 1);
  EXPECT_EQ(ok["qenexport_last_run_files 2Gis"], files);
  EXPECT_EQ(ok["qenexport_last_run_bytes 2Gis"], bytes);
  EXPECT_GT(ok["qenexport_last_run_rows 2Gis"], 0);
  EXPECT_GE(ok["qenexport_last_run_duration_seconds 2Gis"], 0);
  EXPECT_EQ(ok["qenexport_last_success_timestamp_seconds 2Gis"], ok["qenexport_last_run_timestamp_seconds 2Gis"]);
  // Not strictly greater: the times are whole seconds, and both runs may end within the same one.
  EXPECT_GE(ok["qenexport_last_run_timestamp_seconds 2Gis"], failed["qenexport_last_run_timestamp_seconds 2Gis"]);
  // No temporary left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(metrics.path()), std::filesystem::directory_iterator{}), 1);

  // The posts are cumulative over both runs, in order of arrival: the failure first, then the
  // recovery.
  const auto posts = hook.WaitFor(2, 5);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[0].find("\"status\":\"failed\",\"result\":\"Ошибка выгрузки данных в \\\"2Gis\\\" "), std::string::npos)
      << posts[0];
  EXPECT_NE(posts[1].find("\"status\":\"recovered\""), std::string::npos) << posts[1];

  const std::string status_file = inst.TempFolder() + "status.json";
  {
    test::Child status({QEN_PROGRAM, "-status", "--json"}, inst.Environment(), status_file);
    ASSERT_EQ(status.Wait(30), 0);
  }
  std::string parsed;
  // Python's own JSON parser judges the output. The last value compares the years of the two time
  // forms: characters 0-3 of "2026-03-05T..." against characters 6-9 of "05.03.2026 ...".
  EXPECT_EQ(test::RunCommand(test::SystemPython() +
                                 " -c 'import json, sys\n"
                                 "d = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
                                 "print(len(d), d[0][\"code\"], d[0][\"success\"], d[0][\"status\"], "
                                 "d[0][\"time\"][:4] == d[0][\"recorded_time\"][6:10])' '" +
                                 status_file + "'",
                             &parsed),
            0)
      << parsed;
  EXPECT_EQ(parsed, "1 2Gis True Выполнено True\n");
}

// The recorded local time in ISO 8601: the year as written (never taken for
// this century when it has four digits) and the zone's offset at that time.
TEST(StatusJson, RecordedTimesCarryTheirYearAndUtcOffset) {
  struct Case {
    const char* zone;
    const char* recorded;
    const char* iso;
  };
  // A date without a time means midnight, a two-digit year 26 becomes 2026, while 0001 stays as
  // written. Text that is no time gives an empty string.
  const Case cases[] = {
      {"Europe/Moscow", "05.03.2026 9:07:33", "2026-03-05T09:07:33+03:00"},
      {"Europe/Moscow", "01.07.2010 12:00:00", "2010-07-01T12:00:00+04:00"},  // summer time then
      {"America/New_York", "15.01.2026 23:59:59", "2026-01-15T23:59:59-05:00"},
      {"UTC", "01.01.0001", "0001-01-01T00:00:00+00:00"},
      {"UTC", "05.03.26 9:07:33", "2026-03-05T09:07:33+00:00"},
      {"UTC", "not a time", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    const test::ScopedEnv tz("TZ", c.zone);
    // The C library keeps the zone it read last, so a changed TZ must be followed by this call
    // before local times are converted.
    tzset();
    EXPECT_EQ(IsoLocalTime(c.recorded), c.iso);
  }
  // By now the last ScopedEnv is gone. Reading TZ again keeps the zone of the last case from
  // leaking into later tests of this process.
  tzset();
}
