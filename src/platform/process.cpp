#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define QEN_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEN_LEAK_CHECKER 1
#endif
#endif
#ifdef QEN_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace qen::platform {

namespace {

std::atomic<bool> g_stop{false};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// A child that runs another program starts with the signals unblocked.
void UnblockSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::vector<char*> ArgVector(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

void ExecProgram(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> a = args.empty() ? std::vector<std::string>{exe} : args;
  // The new image starts with the signals as a fresh process has them.
  UnblockSignals();
  std::vector<char*> argv = ArgVector(a);
  execv(exe.c_str(), argv.data());
}

void OpenWithDefaultApp(const std::string& file) {
  // Two forks: the viewer belongs to init, not to us, so it never becomes a
  // zombie of ours and may outlive the program.
  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    if (fork() == 0) {
      setsid();
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
      }
      signal(SIGTERM, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      signal(SIGHUP, SIG_DFL);
      UnblockSignals();
      std::vector<std::string> args{"xdg-open", file};
      std::vector<char*> argv = ArgVector(args);
      execvp("xdg-open", argv.data());
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void InstallStopHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    BlockStopSignals();  // in case main did not
    std::thread([] {
      sigset_t set = StopSignals();
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0) g_stop = true;
      }
    }).detach();
  });
}

bool StopRequested() { return g_stop; }

void SleepUnlessStopped(int ms) {
  // Short slices: a signal that comes just before a slice starts costs at
  // most one slice.
  constexpr int kSlice = 100;
  for (int left = ms; left > 0 && !StopRequested(); left -= kSlice)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kSlice)));
}

void CheckLeaksNow() {
#ifdef QEN_LEAK_CHECKER
  __lsan_do_leak_check();
#endif
}

}  // namespace qen::platform
