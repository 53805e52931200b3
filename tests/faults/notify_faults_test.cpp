// Alerts to receivers that are gone, hung or refusing: the wait is bounded
// by [Notify] Timeout, the failure is logged, the run's outcome stays.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "config/settings.h"
#include "config/targets.h"
#include "core/error.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/progress.h"
#include "db/connection.h"
#include "export/skeleton.h"
#include "shell/run_report.h"
#include "support/alert_servers.h"
#include "support/test_support.h"

using namespace qen;

namespace {

// A loopback port nobody listens on.
int DeadPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(FaultNotify, ReceiverGoneHungOrRefusingIsLoggedWithinTheBound) {
  test::AlertServer stall("stall"), refusing("http", {"--status", "500"});
  const std::string dead = std::to_string(DeadPort());
  const std::string hung = std::to_string(stall.port());
  struct Case {
    std::string smtp, webhook;
    std::string mail_reason, webhook_reason;  // part of the logged failure
  };
  const Case cases[] = {
      // Both hung: the second channel gets only what the first left of the
      // bound, so both together stay within it.
      {"smtp://127.0.0.1:" + hung, "http://127.0.0.1:" + hung + "/", "", ""},
      {"smtp://127.0.0.1:" + dead, "http://127.0.0.1:" + dead + "/", "", ""},
      {"", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/", "", "ответ сервера 500"},
  };
  for (const auto& c : cases) {
    test::TestInstall inst;
    TLogger::Init(3, false);
    inst.WriteAnsi("qenexport.ini", "[PARAM]\nUSERNAME=u\n[Notify]\nSmtpUrl=" + c.smtp +
                                        "\nFrom=qen@example.ru\nTo=ops@example.ru\nUser=alert\nPass=Secret-Pw-91\n"
                                        "WebhookUrl=" + c.webhook + "\nTimeout=2\n");
    RunFacts f;
    f.t = FindTargetByCode("AM");
    f.outcome = RunOutcome::OfResult("Ошибка выгрузки данных в \"АптекаМос\" сбой");
    f.started = std::chrono::system_clock::now();
    const auto before = std::chrono::steady_clock::now();
    if (auto send = TellRunEnded(*ProgramRunObservers(IniFile(inst.settings_file())), f)) send();
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_LT(waited, std::chrono::seconds(4)) << c.webhook;  // Timeout=2 and some slack, never the stall
    EXPECT_EQ(IniFile(inst.settings_file()).ReadString("Результат", "AMOUTSTATUS", ""), f.outcome.text);
    const std::string log = inst.ReadLog();
    const std::string failed = "Не удалось отправить оповещение о сбое выгрузки АптекаМос ";
    if (!c.smtp.empty()) {
      EXPECT_NE(log.find(failed + "(почта) : " + c.mail_reason), std::string::npos) << log;
    }
    EXPECT_NE(log.find(failed + "(webhook) : " + c.webhook_reason), std::string::npos) << log;
    EXPECT_EQ(log.find("Secret-Pw-91"), std::string::npos) << log;
  }
}

// Two runs at a time: the first fails and its alert waits on a receiver that
// never answers. The second ends meanwhile; its outcome is recorded at once,
// not when the alert gives up.
TEST(FaultNotify, AHungReceiverHoldsUpNoOtherRunsRecord) {
  test::AlertServer stall("stall");
  test::TestInstall inst;
  TLogger::Init(3, false);
  inst.WriteAnsi("qenexport.ini", "[PARAM]\nUSERNAME=u\n[Notify]\nWebhookUrl=http://127.0.0.1:" +
                                      std::to_string(stall.port()) + "/\nTimeout=4\n");
  TParam params;
  const auto observers = ProgramRunObservers(IniFile(inst.settings_file()));
  const std::string tmp_a = inst.dir() + "TmpA/", tmp_b = inst.dir() + "TmpB/";
  TDbConnection db_a, db_b;
  std::thread failing([&] {
    ProgressScope progress;
    ExportEnv env{params, tmp_a, db_a, nullptr, observers};
    RunSkeleton(env, FindTargetByCode("AM"), [](ExportRun&) { throw Error("сбой"); });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its alert is under way
  const auto before = std::chrono::steady_clock::now();
  {
    ProgressScope progress;
    ExportEnv env{params, tmp_b, db_b, nullptr, observers};
    EXPECT_EQ(RunSkeleton(env, FindTargetByCode("2Gis"), [](ExportRun&) {}), "");
  }
  const auto waited = std::chrono::steady_clock::now() - before;
  const std::string recorded = IniFile(inst.settings_file()).ReadString("Результат", "2GisOUTSTATUS", "");
  failing.join();
  EXPECT_LT(waited, std::chrono::seconds(2));  // the alert's bound is 4 s
  EXPECT_EQ(recorded, "Выполнено");
  EXPECT_NE(inst.ReadLog().find("Не удалось отправить оповещение о сбое выгрузки АптекаМос (webhook)"),
            std::string::npos)
      << inst.ReadLog();
}
