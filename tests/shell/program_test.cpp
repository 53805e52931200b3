// The program as a running process: one instance per installation, the
// headless life from start-up to a stop signal, the end after a settings
// error.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/codepage.h"
#include "core/mixfunc.h"
#include "support/export_harness.h"
#include "shell_support.h"
#include "support/test_support.h"

extern char** environ;

using namespace qen;
using qen::test::Count;

namespace {

// The program started in the background; killed if the test leaves it running.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> vars = env;
    for (char** e = environ; *e; ++e) {
      std::string var = *e;
      std::string name = var.substr(0, var.find('='));
      bool overridden = false;
      for (const auto& o : env) overridden = overridden || o.rfind(name + "=", 0) == 0;
      if (!overridden) vars.push_back(var);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }
  // The exit status, or -1 when the program has not ended within seconds.
  int Wait(int seconds) {
    for (int i = 0; i < seconds * 20 && pid_ > 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  pid_t pid_ = 0;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A folder with QenDB.ini and the settings file for the fixture database,
// and its own data folder. Lock files go to a temp folder the test gives.
struct Installation {
  test::TempDir dir, data;
  std::string suffix;

  Installation(std::string exe_suffix, bool with_settings) : suffix(std::move(exe_suffix)) {
    Write("QenDB.ini", "[Db]\nServer=" + Env("QEN_TEST_FB_SERVER") + "\nPort=" + Env("QEN_TEST_FB_PORT") +
                           "\nPath=" + Env("QEN_TEST_FB_PATH") + "\nDefaultPassword=" + Env("QEN_TEST_FB_PASSWORD") +
                           "\n[Exe]\nExeSuffix=" + suffix + "\n");
    if (with_settings) Write("qenexport.ini", "[PARAM]\nUSERNAME=" + Env("QEN_TEST_FB_USER") + "\n");
  }
  void Write(const std::string& name, const std::string& text) const {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    test::WriteFile(dir / name, Utf8ToCp1251(crlf));
  }
  std::vector<std::string> Environment(const std::string& lock_dir) const {
    return {"QEN_EXE_PATH=" + (dir / "qenexport"), "QEN_COMMON_APPDATA=" + data.path(), "TMPDIR=" + lock_dir};
  }
  std::string Log() const { return test::InstallationLog(data.path(), suffix); }
  bool WaitForLog(const std::string& text, int seconds) const {
    for (int i = 0; i < seconds * 10; ++i) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

const char* const kLoaded = " Утилита загружена успешно.\r\n";

}  // namespace

TEST(Program, InstallationsRunSideBySideAndASecondStartEndsSilently) {
  if (!test::FixtureAvailable()) return;
  test::TempDir locks;
  const std::string id = std::to_string(getpid());
  Installation a("_A" + id, true), b("_B" + id, true);

  Child first_a({QEN_PROGRAM, "-headless"}, a.Environment(locks.path()));
  ASSERT_TRUE(a.WaitForLog(kLoaded, 60)) << a.Log();
  // Without a display the normal start runs headless too.
  std::vector<std::string> no_display = b.Environment(locks.path());
  no_display.push_back("DISPLAY=");
  Child first_b({QEN_PROGRAM}, no_display);
  ASSERT_TRUE(b.WaitForLog(kLoaded, 60)) << b.Log();

  Child second_a({QEN_PROGRAM, "-headless"}, a.Environment(locks.path()));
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
  test::TempDir locks;
  Installation inst("_S" + std::to_string(getpid()), false);
  Child program({QEN_PROGRAM, "-headless"}, inst.Environment(locks.path()));
  EXPECT_EQ(program.Wait(60), 2);
  std::string log = inst.Log();
  size_t error = log.find(" Ошибка инициализации : Не найден файл конфигурации " + (inst.dir / "qenexport.ini") + "\r\n");
  ASSERT_NE(error, std::string::npos) << log;
  EXPECT_NE(log.find(" finished successful\r\n", error), std::string::npos);
  EXPECT_EQ(log.find(kLoaded), std::string::npos);
}
