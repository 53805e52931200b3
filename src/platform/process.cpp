#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/error.h"
#include "core/mixfunc.h"

namespace qen::platform {

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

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
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> argv = ArgVector(a);
  execv(exe.c_str(), argv.data());
}

void CopyFileMode(const std::string& model, const std::string& file) {
  struct stat st {};
  if (stat(model.c_str(), &st) != 0 || chmod(file.c_str(), st.st_mode & 07777) != 0)
    throw Error("Невозможно установить права файла " + file + " : " + LastErrorText());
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

void InstallStopHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

bool StopRequested() { return g_stop != 0; }

void SleepUnlessStopped(int ms) {
  // Short slices: a signal that comes just before a slice starts costs at
  // most one slice.
  constexpr int kSlice = 100;
  for (int left = ms; left > 0 && !StopRequested(); left -= kSlice)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kSlice)));
}

}  // namespace qen::platform
