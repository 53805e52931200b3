#pragma once
// The built program as a process of its own, started by a test in a
// throw-away installation: its folder with QenDB.ini and the settings file,
// its own data folder, and a reading of its log and its recorded results.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qen::test {

// The program started in the background; killed if the test leaves it running.
class Child {
 public:
  // env: variables set or replaced in the test's own environment.
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env);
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

// A variable of the test's environment, empty when unset.
std::string Env(const char* name);

// A folder with QenDB.ini for the fixture database and, when asked, a
// settings file with the database login. Lock files go to a temp folder
// the test gives.
struct Installation {
  TempDir dir, data;
  std::string suffix;

  Installation(std::string exe_suffix, bool with_settings);
  // Writes a file of the installation (text in UTF-8 with "\n"), stored as
  // Windows-1251 with CR LF like a file written on Windows.
  void Write(const std::string& name, const std::string& text) const;
  // QenDB.ini for the fixture database reached at server:port, with lines
  // of its own added to [Db].
  void WriteQenDb(const std::string& server, const std::string& port, const std::string& db_lines = "") const;
  // The settings file: the database login in [PARAM], param_lines after it,
  // then the rest.
  void WriteSettings(const std::string& param_lines, const std::string& rest) const;
  std::vector<std::string> Environment(const std::string& lock_dir) const;
  std::string Log() const;
  bool WaitForLog(const std::string& text, int seconds) const;
  // A key of [Результат] in the settings file (empty when absent).
  std::string Result(const std::string& key) const;
};

}  // namespace qen::test
