// Alerts after runs (mail and webhook against local servers) and the
// metrics file's own bookkeeping.
#include <gtest/gtest.h>

#include "config/targets.h"
#include "core/ini.h"
#include "core/log.h"
#include "shell/metrics.h"
#include "shell/notify.h"
#include "shell/run_report.h"
#include "support/alert_servers.h"
#include "support/export_harness.h"
#include "support/test_support.h"

using namespace qen;

namespace {

// Facts of a run that started now. An empty result stands for success, other text for a failure;
// tests that need a duration, counts or another status set them afterwards.
RunFacts Facts(const std::string& code, const std::string& result) {
  RunFacts f;
  f.t = FindTargetByCode(code);
  f.outcome = RunOutcome::OfResult(result);
  f.started = std::chrono::system_clock::now();
  return f;
}

}  // namespace

// [Notify] is what the settings said when they were read: the file is not
// read again after a run, so an edit reaches the alerts at the next reading.
TEST(Notify, AlertsFollowTheSettingsAsRead) {
  if (!test::FixtureAvailable()) return;
  test::AlertServer http("http");
  test::ExportHarness h;
  // 2Gis gets no OUTPATH, so each run below fails and has something to alert about.
  h.Settings("[Notify]\nWebhookUrl=http://127.0.0.1:" + std::to_string(http.port()) + "/hook\n[2Gis]\nВКЛ=ДА\n");
  const int t = FindTargetByCode("2Gis");
  EXPECT_NE(h.Run(t), "");  // no output folder
  EXPECT_EQ(http.WaitFor(1, 5).size(), 1u);
  // The new file has no [Notify] at all. The second post can therefore only come from the settings
  // held in memory since the harness read them.
  h.install().WriteAnsi("qenexport.ini", "[PARAM]\nUSERNAME=u\n[2Gis]\nВКЛ=ДА\n");
  EXPECT_NE(h.Run(t), "");
  EXPECT_EQ(http.WaitFor(2, 5).size(), 2u);
}

TEST(Notify, FailuresAndRecoveryReachMailAndWebhook) {
  test::AlertServer smtp("smtp"), http("http");
  test::TestInstall inst;
  TLogger::Init(3, false);
  inst.WriteAnsi("qenexport.ini", "[PARAM]\nUSERNAME=u\n[Notify]\nSmtpUrl=smtp://127.0.0.1:" +
                                      std::to_string(smtp.port()) +
                                      "\nFrom=qen@example.ru\nTo= ops@example.ru , duty@example.ru\n"
                                      "User=alert\nPass=Secret-Pw-91\nSmtpTls=none\nWebhookUrl=http://127.0.0.1:" +
                                      std::to_string(http.port()) + "/hook\nInstallation=Аптека \"Север\"\n");
  // The text mixes quotes, a bare \r and a \r\n, because each channel treats them differently: the
  // mail subject stops at the first line break, the mail body shows plain \n, and the JSON keeps
  // both kinds as escapes.
  const std::string failure = "Ошибка выгрузки данных в \"2Gis\" Нет данных\r   ВНИМАНИЕ!\r\n   второй";
  struct Step {
    std::string result;
    size_t alerts_after;  // on each channel
  };
  // The counts are cumulative. Each failure alerts, also a repeated one (1, 2), the first success
  // after it sends the recovery (3), and a further success sends nothing (still 3).
  const Step steps[] = {{failure, 1}, {failure, 2}, {"", 3}, {"", 3}};
  // The observers are built anew from the file in each step, so what one step knows of the
  // previous result has to come from the installation, not from memory. TellRunEnded hands back
  // the sending as a callable, which is empty when there is nothing to send.
  for (const auto& s : steps) {
    // [Notify] as the program reads it with the settings.
    if (auto send = TellRunEnded(*ProgramRunObservers(IniFile(inst.settings_file())), Facts("2Gis", s.result))) send();
    EXPECT_EQ(smtp.WaitFor(s.alerts_after, 5).size(), s.alerts_after);
    EXPECT_EQ(http.WaitFor(s.alerts_after, 5).size(), s.alerts_after);
  }
  // The outcome is recorded as always.
  EXPECT_EQ(IniFile(inst.settings_file()).ReadString("Результат", "2GisOUTSTATUS", ""), "Выполнено");

  const auto mails = smtp.Received();
  ASSERT_EQ(mails.size(), 3u);
  // Everything before the blank line is compared exactly. The blanks around the addresses in To=
  // are gone, and the subject ends where the failure text has its \r.
  EXPECT_EQ(mails[0].substr(0, mails[0].find("\n\n")),
            "FROM qen@example.ru\nTO ops@example.ru,duty@example.ru\n"
            "SUBJECT [Аптека \"Север\"] Сбой выгрузки 2Gis (2Gis): Ошибка выгрузки данных в \"2Gis\" Нет данных");
  EXPECT_NE(mails[0].find("Ошибка выгрузки данных в \"2Gis\" Нет данных\n   ВНИМАНИЕ!\n   второй"), std::string::npos)
      << mails[0];
  // The newline right after the text shows that a recovery's subject carries no reason.
  EXPECT_NE(mails[2].find("SUBJECT [Аптека \"Север\"] Выгрузка 2Gis (2Gis) снова выполнена\n"), std::string::npos)
      << mails[2];

  const auto posts = http.Received();
  ASSERT_EQ(posts.size(), 3u);
  // The head stops where the time's value begins, since that differs from run to run; rfind with
  // position 0 checks that a post starts with it.
  const std::string head = "{\"installation\":\"Аптека \\\"Север\\\"\",\"code\":\"2Gis\",\"name\":\"2Gis\",\"time\":\"";
  for (const auto& p : posts) EXPECT_EQ(p.rfind(head, 0), 0u) << p;
  EXPECT_NE(posts[0].find("\",\"status\":\"failed\",\"result\":\"Ошибка выгрузки данных в \\\"2Gis\\\" Нет "
                          "данных\\r   ВНИМАНИЕ!\\r\\n   второй\"}"),
            std::string::npos)
      << posts[0];
  EXPECT_NE(posts[2].find("\",\"status\":\"recovered\",\"result\":\"\"}"), std::string::npos) << posts[2];

  const std::string log = inst.ReadLog();
  EXPECT_NE(log.find("Оповещение о сбое выгрузки 2Gis отправлено (почта)"), std::string::npos) << log;
  EXPECT_NE(log.find("Оповещение о восстановлении выгрузки 2Gis отправлено (webhook)"), std::string::npos) << log;
  // The password is part of the settings above, so this search would find it if a log line quoted
  // them.
  EXPECT_EQ(log.find("Secret-Pw-91"), std::string::npos);
}

// A server that offers no STARTTLS (and anyone between pretending so) must
// not learn the login: with one set, TLS is required unless the settings
// say SmtpTls=none. A mail without login still goes out over plain SMTP.
TEST(Notify, LoginTravelsOnlyOverTlsUnlessTheSettingsSayNone) {
  // NONE in capitals checks that the value's case does not matter. The last case has no login to
  // protect, so its mail goes out although the server offers no TLS.
  struct Case {
    const char* keys;  // of [Notify] besides the server's address
    bool delivered;
    const char* login;  // what the server learnt, "" for nothing
  } cases[] = {
      {"User=alert\nPass=Secret-Pw-91\n", false, ""},
      {"User=alert\nPass=Secret-Pw-91\nSmtpTls=required\n", false, ""},
      {"User=alert\nPass=Secret-Pw-91\nSmtpTls=NONE\n", true, "alert Secret-Pw-91"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // Server and installation are new for each case, so mails, logins and log lines start from
    // zero.
    test::AlertServer smtp("smtp", {"--auth"});
    test::TestInstall inst;
    TLogger::Init(3, false);
    inst.WriteAnsi("qenexport.ini", "[Notify]\nSmtpUrl=smtp://127.0.0.1:" + std::to_string(smtp.port()) +
                                        "\nFrom=qen@example.ru\nTo=ops@example.ru\n" + c.keys);
    // The alert is filled by hand and sent directly, without the bookkeeping of runs that decides
    // whether one is due.
    Alert alert;
    alert.t = FindTargetByCode("2Gis");
    alert.result = "Ошибка";
    alert.time = std::chrono::system_clock::now();
    SendAlert(ReadNotifySettings(IniFile(inst.settings_file())), alert);
    EXPECT_EQ(smtp.WaitFor(c.delivered ? 1 : 0, 5).size(), c.delivered ? 1u : 0u);
    const auto logins = smtp.Logins();
    if (*c.login) {
      ASSERT_EQ(logins.size(), 1u);
      EXPECT_NE(logins[0].find(c.login), std::string::npos) << logins[0];
    } else {
      // gtest evaluates the streamed part only when the check fails, so logins[0] is not touched
      // while the list is empty.
      EXPECT_TRUE(logins.empty()) << logins[0];
    }
    const std::string log = inst.ReadLog();
    // A refused mail shows up as a log line. SendAlert must not throw for it, as an exception
    // would end the test here.
    EXPECT_NE(log.find(c.delivered ? "Оповещение о сбое выгрузки 2Gis отправлено (почта)"
                                   : "Не удалось отправить оповещение о сбое выгрузки 2Gis (почта) : "),
              std::string::npos)
        << log;
  }
}

TEST(Metrics, EachRunKeepsTheOtherTargetsAndTheLastSuccess) {
  // A fixed start makes the expected timestamps below exact numbers.
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  auto facts = [&](const std::string& code, const std::string& result, int at, double duration) {
    RunFacts f = Facts(code, result);
    f.started = t0 + std::chrono::seconds(at);
    f.duration_seconds = duration;
    f.rows = 12;
    f.files = 2;
    f.bytes = 345;
    return f;
  };
  // The text is the only state: each call gets the previous result and must carry over what its
  // own run does not replace. AM runs once, before both 2Gis runs, so its samples show whether
  // other targets survive.
  std::string text = UpdateMetricsText("", facts("AM", "Ошибка", 0, 0.25));
  text = UpdateMetricsText(text, facts("2Gis", "", 10, 1.5));
  text = UpdateMetricsText(text, facts("2Gis", "Ошибка", 100, 3));
  // Returns a sample's value as written, or "absent". The newline in front ties the match to the
  // start of a line, and the value runs from the end of the labels to the next newline.
  auto sample = [&](const std::string& metric, const std::string& code) {
    const std::string start = metric + "{target=\"" + code + "\",name=\"" + TargetName(FindTargetByCode(code)) + "\"} ";
    const auto at = text.find("\n" + start);
    return at == std::string::npos ? std::string("absent")
                                   : text.substr(at + 1 + start.size(), text.find('\n', at + 1) - at - 1 - start.size());
  };
  const struct {
    const char* metric;
    const char* code;
    const char* value;
  } expected[] = {
      {"qenexport_last_run_timestamp_seconds", "AM", "1700000000"},
      {"qenexport_last_success_timestamp_seconds", "AM", "0"},
      {"qenexport_last_run_success", "AM", "0"},
      {"qenexport_last_run_duration_seconds", "AM", "0.25"},
      {"qenexport_last_run_timestamp_seconds", "2Gis", "1700000103"},
      {"qenexport_last_success_timestamp_seconds", "2Gis", "1700000011"},  // from the run before
      {"qenexport_last_run_success", "2Gis", "0"},
      {"qenexport_last_run_duration_seconds", "2Gis", "3"},
      {"qenexport_last_run_rows", "2Gis", "12"},
      {"qenexport_last_run_files", "2Gis", "2"},
      {"qenexport_last_run_bytes", "2Gis", "345"},
  };
  for (const auto& e : expected) EXPECT_EQ(sample(e.metric, e.code), e.value) << e.metric << " " << e.code << "\n" << text;
}

// Held runs are counted, and the count stays through the runs after them.
TEST(Metrics, HeldRunsAreCounted) {
  RunFacts held = Facts("2Gis", "Выгрузка задержана");
  // The status is set by hand over the one OfResult derived from the text.
  held.outcome.status = RunStatus::kHeld;
  std::string text = UpdateMetricsText("", Facts("2Gis", ""));
  // The opening brace limits the search to samples: a target that was never held has none, rather
  // than a zero.
  EXPECT_EQ(text.find("qenexport_held_total{"), std::string::npos);
  // The inner call runs first and its text feeds the outer one, so the counter goes to 1 and then
  // 2. The successful run after them must leave it at 2.
  text = UpdateMetricsText(UpdateMetricsText(text, held), held);
  text = UpdateMetricsText(text, Facts("2Gis", ""));
  EXPECT_NE(text.find("# TYPE qenexport_held_total counter\n"), std::string::npos) << text;
  EXPECT_NE(text.find("qenexport_held_total{target=\"2Gis\",name=\"" + TargetName(FindTargetByCode("2Gis")) + "\"} 2\n"),
            std::string::npos)
      << text;
}
