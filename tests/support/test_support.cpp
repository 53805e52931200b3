/*
 * Gives tests scoped folders and environment variables, a log reset around an installation, file
 * and code page helpers, and ways to run commands, stop servers and query SQLite. The scoped
 * classes undo their change in the destructor, so the order in which members are declared decides
 * the order of clean-up. The file readers return an empty string for a file that cannot be opened.
 */
#include "support/test_support.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/codepage.h"
#include "core/format.h"
#include "core/log.h"

namespace qen::test {

TempDir::TempDir() {
  std::string tmpl = "/tmp/qen_test_XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  // Write permission is restored first, since rm may be unable to empty a folder that a test made
  // read-only.
  std::string cmd = "chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  int unused = std::system(cmd.c_str());
  (void)unused;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    // had_ tells a variable that was set but empty from one that was not set, so the destructor
    // knows whether to restore or remove it.
    had_ = true;
    old_ = old;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

TestInstall::TestInstall()
    : exe_env_("QEN_EXE_PATH", dir_.path() + "qenexport"), data_env_("QEN_COMMON_APPDATA", data_.path()) {
  TLogger::ResetForTests();
}

// Runs before the members are destroyed, while the folders and variables are still in place.
TestInstall::~TestInstall() { TLogger::ResetForTests(); }

void TestInstall::WriteAnsi(const std::string& name, const std::string& text) const {
  std::string crlf;
  for (size_t i = 0; i < text.size(); ++i) {
    // Adds CR only where it is missing, so a CR LF already in the text stays as it is.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
    crlf += text[i];
  }
  WriteFile(dir_.path() + name, Utf8ToCp1251(crlf));
}

std::string TestInstall::ReadLog() const {
  std::string f = TLogger::GetLogFile();
  return f.empty() ? std::string() : ReadAnsiFile(f);
}

RunClock::RunClock() : start_(DateTime::Now()) {}

std::string RunClock::Either(const std::string& fmt, const std::string& actual) const {
  const std::string early = FormatDateTime(fmt, start_);
  return actual == FormatDateTime(fmt, DateTime::Now()) ? actual : early;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string ReadAnsiFile(const std::string& path) { return Cp1251ToUtf8(ReadFile(path)); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

int RunCommand(const std::string& command, std::string* output) {
  std::string cmd = command + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (output) *output = out;
  // -1 also stands for a shell that was ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void StopProcess(pid_t& pid) {
  // kill with 0 or a negative number would signal a group of processes instead of one.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

std::string Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string out;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* p, int n, char** values, char**) {
        // NULL becomes an empty field: the row 1, NULL, x gives "1||x".
        for (int i = 0; i < n; ++i) *static_cast<std::string*>(p) += (i ? "|" : "") + std::string(values[i] ? values[i] : "");
        *static_cast<std::string*>(p) += "\n";
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

}  // namespace qen::test
