/*
 * Starts the Python FTP server script as a child process and learns its port from the first line
 * it prints. Standard output comes back through a pipe, while standard error goes to a log file
 * that Log reads and that explains a failed start. The constructor either leaves a server with a
 * known port or throws; the destructor stops the process.
 */
#include "support/ftp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace qen::test {

namespace {

// Debian's interpreter carries python3-pyftpdlib; QEN_PYTHON overrides.
std::string Python() {
  if (const char* p = std::getenv("QEN_PYTHON"); p && *p) return p;
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Reads the first line of fd within timeout_ms; empty when none came.
std::string ReadFirstLine(int fd, int timeout_ms) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (line.find('\n') == std::string::npos) {
    // Recomputed on each round, so a line arriving in pieces shares one deadline instead of
    // restarting the timeout.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return {};
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    // End of file means the server closed its output before finishing a line, so waiting longer is
    // pointless.
    if (n <= 0) return {};
    line.append(buf, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

FtpServer::FtpServer(bool mlsd, const std::vector<std::string>& faults) : root_(dir_.path() + "root/") {
  mkdir(root_.c_str(), 0755);
  int out[2];
  // Close-on-exec keeps both pipe ends out of the server; the copy that adddup2 makes as its
  // standard output stays open.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  const std::string script = std::string(QEN_SOURCE_DIR) + "/scripts/ftp_server.py";
  const std::string python = Python();
  std::vector<std::string> args = {python, script, "--root", root_, "--user", kUser, "--password", kPassword,
                                   "--readonly-user", kReader, "--readonly-password", kReaderPassword,
                                   "--verbose"};
  if (!mlsd) args.push_back("--no-mlsd");
  for (const auto& fault : faults) args.insert(args.end(), {"--fault", fault});
  // These pointers refer to the strings in args, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string log = dir_.path() + "server.log";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end, a server that died early would give no end of file and
  // the read would last the full 15 seconds.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + python + " " + script);
  }
  std::string line = ReadFirstLine(out[0], 15000);
  close(out[0]);
  // An empty line converts to 0, so a timeout and an early exit both end in the branch below.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    std::string why = Log();
    // Called here because the destructor does not run for an object whose constructor throws.
    Stop();
    throw std::runtime_error("the test FTP server did not start (python3-pyftpdlib installed?):\n" + why);
  }
}

FtpServer::~FtpServer() { Stop(); }

void FtpServer::Stop() {
  StopProcess(pid_);
}

std::string FtpServer::Log() const { return ReadFile(dir_.path() + "server.log"); }

}  // namespace qen::test
