#pragma once
// An installation wired to the fixture database on the test Firebird server:
// QenDB.ini, a settings file written by the test, an output folder and the
// main form, so that an exporter runs end to end as the program runs it.
#include <string>

#include "shell/main_form.h"
#include "support/test_support.h"

namespace qen::test {

class ExportHarness {
 public:
  ExportHarness();
  ~ExportHarness();

  // Writes qenexport.ini (UTF-8 text given here, stored as Windows-1251) and
  // reads it; fails the test when the reading reports an error.
  // param_lines go into [PARAM] after the database login.
  void Settings(const std::string& ini_text, const std::string& param_lines = "");
  // Runs target t's exporter and returns its result text.
  std::string Run(int t);

  const std::string& out() const { return out_.path(); }  // an empty output folder, ends with "/"
  TestInstall& install() { return install_; }
  TMainForm& form() { return form_; }
  std::string Log() const { return install_.ReadLog(); }
  // The recorded outcome of target t.
  std::string Status(int t) const;

 private:
  TestInstall install_;
  TempDir out_;
  TMainForm form_;
};

// The fixture database is needed: fails the test with a hint when the
// environment of scripts/firebird.sh is missing.
bool FixtureAvailable();

}  // namespace qen::test
