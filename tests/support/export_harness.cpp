/*
 * Sets up a temporary installation from environment variables and drives the main form in it
 * without a tray. The constructor writes the database settings; Settings must then load a settings
 * file before Run can export with it, and Status reads the recorded outcome back from that same
 * file.
 */
#include "support/export_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/run_results.h"
#include "config/targets.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/process_info.h"

namespace qen::test {

bool FixtureAvailable() {
  const char* path = std::getenv("QEN_TEST_FB_PATH");
  const char* password = std::getenv("QEN_TEST_FB_PASSWORD");
  // The password may be empty but has to be set; the path must not be empty.
  if (path && *path && password) return true;
  ADD_FAILURE() << "The test database is not configured: run `bash scripts/firebird.sh start` and "
                   "`eval \"$(bash scripts/firebird.sh env)\"` first (scripts/run-tests.sh does both).";
  return false;
}

namespace {
std::string Env(const char* name, const char* def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}
}  // namespace

ExportHarness::ExportHarness() : form_(nullptr) {
  form_.wait_after_run = nullptr;
  SetCommandLine({install_.exe()});
  TLogger::Init(3, false);
  install_.WriteAnsi("QenDB.ini", "[Db]\nServer=" + Env("QEN_TEST_FB_SERVER", "localhost") +
                                      "\nPort=" + Env("QEN_TEST_FB_PORT", "3050") +
                                      "\nPath=" + Env("QEN_TEST_FB_PATH", "") +
                                      "\nDefaultPassword=" + Env("QEN_TEST_FB_PASSWORD", "") + "\n");
}

ExportHarness::~ExportHarness() { form_.Database.Close(); }

void ExportHarness::Settings(const std::string& ini_text, const std::string& param_lines) {
  // param_lines must end with a newline, or the first section header of ini_text would be glued to
  // its last line.
  install_.WriteAnsi("qenexport.ini",
                     "[PARAM]\nUSERNAME=" + Env("QEN_TEST_FB_USER", "SYSDBA") + "\n" + param_lines + ini_text);
  std::string error = form_.ReadSettings();
  // A failed ASSERT leaves just this function; the calling test goes on.
  ASSERT_EQ(error, "");
}

std::string ExportHarness::Run(int t) { return form_.ExportByIndex(t); }

// The key is code plus suffix, such as 2GisOUTSTATUS; without a record the result is empty.
std::string ExportHarness::Status(int t) const {
  return IniFile(install_.settings_file()).ReadString(kResultSection, TargetCode(t) + "OUTSTATUS", "");
}

}  // namespace qen::test
