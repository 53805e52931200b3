#pragma once
// Small helpers shared by the tests: temporary folders, environment
// overrides and reading files back.
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/datetime.h"

namespace qen::test {

// The clock around a run, started before it: whatever the run took from the
// clock lies between start and now, so a text it formed from the time is
// that of the start or that of now (a run may cross midnight or a minute's end).
class RunClock {
 public:
  RunClock();
  // actual when it is fmt of the start or of now; otherwise fmt of the
  // start, so that a comparison with actual fails and shows it.
  std::string Either(const std::string& fmt, const std::string& actual) const;
  const DateTime& start() const { return start_; }

 private:
  DateTime start_;
};

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // ends with "/"
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A throw-away installation: a fake executable path (so QenDB.ini and the
// settings file live in the folder) and its own common data folder. The log
// is reset so that it starts afresh in this installation.
class TestInstall {
 public:
  TestInstall();
  ~TestInstall();
  const std::string& dir() const { return dir_.path(); }
  std::string exe() const { return dir_.path() + "qenexport"; }
  std::string settings_file() const { return dir_.path() + "qenexport.ini"; }
  std::string app_data() const { return data_.path(); }
  // Writes a file in Windows-1251 with CR LF line ends (text given in UTF-8).
  void WriteAnsi(const std::string& name, const std::string& text) const;
  std::string ReadLog() const;  // the log text converted to UTF-8

 private:
  TempDir dir_;
  TempDir data_;
  ScopedEnv exe_env_;
  ScopedEnv data_env_;
};

std::string ReadFile(const std::string& path);

// The rows sql gives on the SQLite file at path, opened read-only: a line
// per row, its fields joined by "|".
std::string Sql(const std::string& path, const std::string& sql);
std::string ReadAnsiFile(const std::string& path);  // Windows-1251 file as UTF-8
void WriteFile(const std::string& path, const std::string& bytes);
// Runs a shell command; returns its exit status and fills output with stdout+stderr.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Ends a server the test started: SIGTERM, three seconds' grace, then
// SIGKILL; reaps it and sets pid to -1. Nothing when pid is not positive.
void StopProcess(pid_t& pid);

}  // namespace qen::test
