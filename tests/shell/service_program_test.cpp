// The program as a systemd service and for an operator finding their way:
// log lines on the journal stream with their priority, the notify socket's
// READY and WATCHDOG, the list of targets and the answer to a mistyped code.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "config/targets.h"
#include "core/files.h"
#include "platform/file_handles.h"
#include "shell_support.h"
#include "support/export_harness.h"
#include "support/program_process.h"

using namespace qen;
using qen::test::Child;
using qen::test::Count;
using qen::test::Ended;
using qen::test::Installation;
using qen::test::RunToEnd;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// A datagram socket of the test at name (a path, or "@..." abstract).
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    bound_ = bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
  }
  bool bound() const { return bound_; }
  // Waits until a datagram holding what has come, collecting all of them.
  bool WaitFor(const std::string& what, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (received_.find(what) == std::string::npos && std::chrono::steady_clock::now() < until) {
      char buffer[4096];
      const ssize_t n = recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) received_ += std::string(buffer, static_cast<size_t>(n)) + "\n";
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return received_.find(what) != std::string::npos;
  }
  const std::string& received() const { return received_; }

 private:
  platform::UniqueFd fd_;
  bool bound_ = false;
  std::string received_;
};

}  // namespace

// Under systemd every log line is also on standard error with its
// priority: errors <3>, warnings <4>, the rest <6>; the targets the
// settings never mention make one line there. The log file stays as it was.
TEST(ServiceProgram, JournalStreamCarriesEveryLineWithItsPriority) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  Installation inst("_J" + std::to_string(getpid()), false);
  // 2Gis fails (no data for that department), AM has a section but no
  // output path, and AptekaMos wants name=value client lines.
  inst.WriteSettings("", "[2Gis]\nOUTPATH=" + out.path() + "\n[2Gis_CLIENTS]\n999\n[AM]\nВКЛ=ДА\n[LP]\nOUTPATH=" +
                             out.path() + "\n[LP_CLIENTS]\n3\n");
  for (bool journal : {true, false}) {
    std::remove((inst.DataFolder() + "Log/").c_str());
    test::RunCommand("rm -rf '" + inst.DataFolder() + "'");
    Ended e = RunToEnd({QEN_PROGRAM, "-run=2Gis"}, inst.Environment(), journal);
    EXPECT_EQ(e.status, 1) << e.err;
    const std::string log = inst.Log();
    // The file as it always was: every unmentioned target has its line.
    const size_t targets = static_cast<size_t>(TargetCount());
    EXPECT_EQ(Count(log, " Не задан путь выгрузки для ИС "), targets - 2) << log;
    EXPECT_EQ(log.find("<"), std::string::npos);
    if (!journal) {
      EXPECT_EQ(e.err, "Ошибка выгрузки данных в \"2Gis\" Нет данных для выгрузки\n");
      continue;
    }
    const std::vector<std::string> lines = Lines(e.err);
    for (const std::string& line : lines)
      EXPECT_TRUE(line.rfind("<3>", 0) == 0 || line.rfind("<4>", 0) == 0 || line.rfind("<6>", 0) == 0) << line;
    auto has = [&lines](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const size_t started = e.err.find("<6>process ");
    ASSERT_NE(started, std::string::npos) << e.err;
    const std::string pid = e.err.substr(started + 11, e.err.find(' ', started + 11) - started - 11);
    EXPECT_TRUE(has("<6>process " + pid + " started")) << e.err;
    EXPECT_TRUE(has("<3>Ошибка выгрузки данных в \"2Gis\" Нет данных для выгрузки")) << e.err;
    EXPECT_TRUE(has("<4> Не задан путь выгрузки для ИС АптекаМос")) << e.err;
    EXPECT_TRUE(has("<4>Список клиентов ИС ЛекПрайс (раздел LP_CLIENTS): нужны строки КОД=ЗНАЧЕНИЕ, в строке \"3\" "
                    "нет значения"))
        << e.err;
    EXPECT_EQ(Count(e.err, "Не задан путь выгрузки"), 1u) << e.err;
    EXPECT_EQ(Count(e.err, "<6>Не настроены (нет раздела в файле настроек) ИС: " + std::to_string(targets - 3) +
                               " из " + std::to_string(targets) + " (PL, LMDBF, "),
              1u)
        << e.err;
    EXPECT_TRUE(has("<3>process " + pid + " finished by error")) << e.err;
    // The result text is on the stream once, with its priority.
    EXPECT_EQ(Count(e.err, "Нет данных для выгрузки"), 1u) << e.err;
  }
}

// Type=notify: READY=1 once the schedule is loaded, WATCHDOG=1 from the
// scheduler loop while systemd asks for it, STOPPING=1 at a stop; on a
// socket path and on an abstract name.
TEST(ServiceProgram, NotifySocketHearsReadyAndWatchdog) {
  if (!test::FixtureAvailable()) return;
  test::TempDir sockets;
  const std::string id = std::to_string(getpid());
  for (const std::string& name : {sockets / "notify", "@qen-notify-test-" + id}) {
    NotifySocket socket(name);
    ASSERT_TRUE(socket.bound()) << name;
    Installation inst("_N" + id, true);
    std::vector<std::string> env = inst.Environment();
    env.push_back("NOTIFY_SOCKET=" + name);
    env.push_back("WATCHDOG_USEC=2000000");
    Child program({QEN_PROGRAM, "-headless"}, env);
    EXPECT_TRUE(socket.WaitFor("READY=1", 60)) << name << ": " << socket.received();
    // Pings come at a quarter of the interval: several within two seconds.
    EXPECT_TRUE(socket.WaitFor("WATCHDOG=1\nWATCHDOG=1\nWATCHDOG=1", 10)) << name << ": " << socket.received();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(30), 0) << name;
    EXPECT_TRUE(socket.WaitFor("STOPPING=1", 5)) << name << ": " << socket.received();
    EXPECT_EQ(socket.received().find("READY=1"), socket.received().rfind("READY=1")) << socket.received();
  }
}

// --list-targets: every target with its format, and how the settings file
// has it; an unknown code names the closest ones.
TEST(ServiceProgram, ListTargetsAndMistypedCodes) {
  Installation inst("_L" + std::to_string(getpid()), false);
  inst.WriteSettings("", "[2Gis]\nOUTPATH=/tmp/\n[AM]\nВКЛ=НЕТ\nOUTPATH=/tmp/\n[AM_CLIENTS]\n1=2\n[PL]\nOUTPATH=/tmp/\n");
  Ended text = RunToEnd({QEN_PROGRAM, "--list-targets"}, inst.Environment());
  EXPECT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(TargetCount()) + 1) << text.out;
  EXPECT_EQ(lines[0], "Код\tИС\tФормат\tНастроена\tВключена\tСписок клиентов\tОписание");
  for (const std::string& line : lines) EXPECT_EQ(line.find("\t\t"), std::string::npos) << line;
  auto line_of = [&lines](const std::string& code) {
    for (const std::string& l : lines)
      if (l.rfind(code + "\t", 0) == 0) return l;
    return std::string();
  };
  EXPECT_EQ(line_of("2Gis"), "2Gis\t2Gis\tCSV ;\tнет\tда\tкоды отделов, по одному в строке\tНаименьшая цена каждого "
                             "товара, файл на каждую аптеку");
  EXPECT_EQ(line_of("AM").rfind("AM\tАптекаМос\tDBF\tда\tнет\tстроки КОД=ЗНАЧЕНИЕ\t", 0), 0u) << line_of("AM");
  EXPECT_EQ(line_of("PharmInfo").rfind("PharmInfo\tФармИнфо\tCSV ; UTF-8\tнет\tнет\tнет списка\t", 0), 0u)
      << line_of("PharmInfo");

  Ended json = RunToEnd({QEN_PROGRAM, "--list-targets", "--json"}, inst.Environment());
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(Count(json.out, "{\"code\":"), static_cast<size_t>(TargetCount()));
  EXPECT_NE(json.out.find("{\"code\":\"AM\",\"name\":\"АптекаМос\",\"format\":\"DBF\",\"description\":\"Прайс-лист на "
                          "каждую организацию, с предзаказом\",\"clients\":\"lines\",\"configured\":true,"
                          "\"enabled\":false}"),
            std::string::npos)
      << json.out;

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-run=2Gys"}, "Неизвестный код ИС: 2Gys (может быть, 2Gis?)\n"},
      {{"--run", "lmsts"}, "Неизвестный код ИС: lmsts (может быть, LMSST?)\n"},
      {{"-run=AM,Lek"}, "Неизвестный код ИС: Lek (может быть, VLek, LekMosCSV, LekVApteke?)\n"},
      {{"-check=MYAPTEX"}, "Неизвестный код ИС: MYAPTEX (может быть, MYAPTEXP, MYAPT?)\n"},
      {{"-run=Nothing"}, "Неизвестный код ИС: Nothing\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{QEN_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ended e = RunToEnd(args, inst.Environment());
    EXPECT_EQ(e.status, 2) << c.args[0];
    EXPECT_EQ(e.err, c.err) << c.args[0];
  }
}
