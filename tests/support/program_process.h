#pragma once
// The built program as a process of its own: started in the background with
// extra environment variables, and a throw-away installation (QenDB.ini for
// the fixture database, its own data folder) to start it in.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qen::test {

// Killed (SIGKILL, by pid) if the test leaves it running.
class Child {
 public:
  // env entries "NAME=value" replace or add to the test's own environment.
  // out_file, err_file: where standard output and error go (empty: inherited).
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out_file = "",
        const std::string& err_file = "");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void Signal(int sig) const;
  // The exit status, or -1 when the program has not ended within seconds
  // (or ended by a signal).
  int Wait(int seconds);

 private:
  pid_t pid_ = 0;
};

std::string Env(const char* name);

struct Ended {
  int status;  // as Child::Wait
  std::string out, err;
};

// Runs the program to its end (a minute at most), its two output streams
// apart. journal: standard error is a file that JOURNAL_STREAM names, as
// systemd names the journal's stream.
Ended RunToEnd(const std::vector<std::string>& args, std::vector<std::string> env, bool journal = false);

// A folder with QenDB.ini (and, when asked, a settings file) for the fixture
// database, and a data folder of its own.
struct Installation {
  TempDir dir, data;
  std::string suffix;

  Installation(std::string exe_suffix, bool with_settings);
  void Write(const std::string& name, const std::string& text) const;  // UTF-8 text, stored as 1251 with CR LF
  // QenDB.ini for the fixture database reached at server:port, with lines
  // of its own added to [Db].
  void WriteQenDb(const std::string& server, const std::string& port, const std::string& db_lines = "") const;
  // The settings file: the database login in [PARAM], param_lines after it,
  // then the rest.
  void WriteSettings(const std::string& param_lines, const std::string& rest) const;
  // A key of [Результат] in the settings file (empty when absent).
  std::string Result(const std::string& key) const;
  std::string Exe() const { return dir / "qenexport"; }
  std::string DataFolder() const { return data.path() + "QEN/qenexport" + suffix + "/"; }
  // QEN_EXE_PATH and QEN_COMMON_APPDATA of this installation; the system
  // temp folder is pointed at an empty folder of the test's.
  std::vector<std::string> Environment() const;
  // The same as a prefix of a shell command.
  std::string ShellEnvironment() const;
  const std::string& TempFolder() const { return tmp_.path(); }
  std::string Log() const;
  bool WaitForLog(const std::string& text, int seconds) const;

 private:
  TempDir tmp_;
};

}  // namespace qen::test
