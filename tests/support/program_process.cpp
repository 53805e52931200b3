/*
 * Runs the built program as a separate process and prepares the folder it is started in. Child
 * spawns it with a merged environment and polls for its end; RunToEnd wraps one such run and
 * returns the exit status with both streams. Installation writes the ini files for the program,
 * and its Environment gives the variables that point a Child at that folder. Results and the log
 * are read back from disk, so they show what has been written by then.
 */
#include "support/program_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "config/run_results.h"
#include "core/codepage.h"
#include "core/files.h"
#include "core/ini.h"

extern char** environ;

namespace qen::test {

Child::Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out_file,
             const std::string& err_file) {
  // The caller's entries go in first, then the inherited ones whose name they do not set.
  // Comparing with "=" attached keeps TMP from matching TMPDIR=/x.
  std::vector<std::string> vars = env;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    std::string name = var.substr(0, var.find('='));
    bool overridden = false;
    for (const auto& o : env) overridden = overridden || o.rfind(name + "=", 0) == 0;
    if (!overridden) vars.push_back(var);
  }
  // Both arrays point into the strings of args and vars, so vars must be complete before this and
  // stay unchanged until the spawn.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (!out_file.empty()) posix_spawn_file_actions_addopen(&files, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!err_file.empty()) posix_spawn_file_actions_addopen(&files, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv[0] is taken as a path, without a PATH search. A failed spawn leaves pid_ at 0, which
  // makes Signal do nothing and Wait return -1 at once.
  if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&files);
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::Signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

int Child::Wait(int seconds) {
  for (int i = 0; i < seconds * 20 && pid_ > 0; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process is reaped and its number may be reused, so it is forgotten here; otherwise the
      // destructor could kill an unrelated process.
      pid_ = 0;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

Ended RunToEnd(const std::vector<std::string>& args, std::vector<std::string> env, bool journal) {
  TempDir streams;
  // The file must exist before the start so that its device and inode can go into JOURNAL_STREAM;
  // the later open with O_TRUNC keeps the inode.
  WriteFile(streams / "err", "");
  struct stat st {};
  stat((streams / "err").c_str(), &st);
  if (journal) env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  Child program(args, env, streams / "out", streams / "err");
  Ended e{program.Wait(60), "", ""};
  e.out = ReadFile(streams / "out");
  e.err = ReadFile(streams / "err");
  return e;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Installation::Installation(std::string exe_suffix, bool with_settings) : suffix(std::move(exe_suffix)) {
  WriteQenDb(Env("QEN_TEST_FB_SERVER"), Env("QEN_TEST_FB_PORT"));
  if (with_settings) WriteSettings("", "");
}

void Installation::Write(const std::string& name, const std::string& text) const {
  std::string crlf;
  // Expects bare LF: text that already has CR LF would get a second CR.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WriteFile(dir / name, Utf8ToCp1251(crlf));
}

void Installation::WriteQenDb(const std::string& server, const std::string& port, const std::string& db_lines) const {
  // db_lines lands between [Db] and [Exe], so it needs its own final line end.
  Write("QenDB.ini", "[Db]\nServer=" + server + "\nPort=" + port + "\nPath=" + Env("QEN_TEST_FB_PATH") +
                         "\nDefaultPassword=" + Env("QEN_TEST_FB_PASSWORD") + "\n" + db_lines + "[Exe]\nExeSuffix=" +
                         suffix + "\n");
}

void Installation::WriteSettings(const std::string& param_lines, const std::string& rest) const {
  Write("qenexport.ini", "[PARAM]\nUSERNAME=" + Env("QEN_TEST_FB_USER") + "\n" + param_lines + rest);
}

std::string Installation::Result(const std::string& key) const {
  return IniFile(dir / "qenexport.ini").ReadString(kResultSection, key, "");
}

std::vector<std::string> Installation::Environment() const {
  return {"QEN_EXE_PATH=" + Exe(), "QEN_COMMON_APPDATA=" + data.path(), "TMPDIR=" + tmp_.path()};
}

std::string Installation::ShellEnvironment() const {
  std::string out;
  for (const auto& var : Environment()) {
    size_t eq = var.find('=');
    out += var.substr(0, eq) + "='" + var.substr(eq + 1) + "' ";
  }
  return out;
}

std::string Installation::Log() const {
  const std::string folder = DataFolder() + "Log/";
  std::vector<std::string> files;
  ListFiles(folder, "*.log", files);
  // No file or several give an empty text, and WaitForLog then keeps polling.
  return files.size() == 1 ? ReadAnsiFile(folder + files[0]) : std::string();
}

bool Installation::WaitForLog(const std::string& text, int seconds) const {
  for (int i = 0; i < seconds * 10; ++i) {
    if (Log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace qen::test
