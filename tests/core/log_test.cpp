/*
 * Drives TLogger against a TestInstall and checks what lands on disk: folder, file name, exact
 * bytes and which old logs survive. Each test sets the command line, calls Init, writes through
 * the logger and then reads the result back. TLogger is used without an object, so its state is
 * not tied to one test, and each test calls Init again after making its own installation.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include <unistd.h>

#include "core/codepage.h"
#include "core/files.h"
#include "core/format.h"
#include "core/installation.h"
#include "core/log.h"
#include "core/process_info.h"
#include "support/test_support.h"

using namespace qen;
using qen::test::TestInstall;

namespace {
// Built from the clock at each call: in March 2031 it gives qenexport_2031_03.log.
std::string CurrentLogName() { return "qenexport_" + FormatDateTime("yyyy_mm", DateTime::Now()) + ".log"; }
}  // namespace

TEST(Log, NothingBeforeInitThenAnsiLinesWithCrLf) {
  TestInstall inst;
  SetCommandLine({inst.exe()});
  TLogger::LogStrTime("рано");
  EXPECT_FALSE(DirectoryExists(inst.app_data() + "QEN"));

  TLogger::Init(3, false);
  TLogger::LogStr("Проверка журнала");
  std::string file = TLogger::GetLogFile();
  EXPECT_EQ(file, inst.app_data() + "QEN/qenexport/Log/" + CurrentLogName());
  // Comparing the whole file also proves that the line logged before Init was dropped, not kept
  // back and written later.
  EXPECT_EQ(test::ReadFile(file), Utf8ToCp1251("Проверка журнала") + "\r\n");
}

TEST(Log, StartAndFinishBlocksMaskThePasswordSwitch) {
  TestInstall inst;
  SetCommandLine({inst.exe(), "log_console_no", "-PASS", "secret", "x"});
  TLogger::Init(3, false);
  TLogger::LogAppStart(true);
  TLogger::LogAppFinish(true);
  TLogger::LogAppFinish(false);
  std::string log = inst.ReadLog();
  EXPECT_EQ(log.find("secret"), std::string::npos);
  // The expected line ends right after log_console_no, so the switch, its value and the trailing
  // "x" must all be absent.
  EXPECT_NE(log.find("Command line: \"" + inst.exe() + "\" log_console_no\r\n"), std::string::npos);
  EXPECT_NE(log.find(" process " + std::to_string(getpid()) + " started\r\n"), std::string::npos);
  EXPECT_NE(log.find(" finished successful\r\n" + std::string(78, '=') + "\r\n\r\n\r\n"), std::string::npos);
  // The second finish call passes false, yet after a successful finish it must leave no error
  // text.
  EXPECT_EQ(log.find("by error"), std::string::npos);
  EXPECT_EQ(log.find(std::string(78, '=')), 0u);
}

TEST(Log, KeepsThreeOlderFiles) {
  TestInstall inst;
  SetCommandLine({inst.exe()});
  std::string dir = inst.app_data() + "QEN/qenexport/Log/";
  ForceFolder(dir);
  // Only qenexport_2020_01.log is to go: the three newest old logs stay beside the current one,
  // and other.log does not match the naming pattern, so it is neither counted nor deleted.
  for (const char* n : {"qenexport_2020_01.log", "qenexport_2020_02.log", "qenexport_2020_03.log",
                        "qenexport_2020_04.log", "other.log"})
    test::WriteFile(dir + n, "x");
  TLogger::Init(3, false);
  TLogger::LogStr("x");
  std::vector<std::string> left;
  ListFiles(dir, "*", left);
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {CurrentLogName(), "other.log", "qenexport_2020_02.log",
                                       "qenexport_2020_03.log", "qenexport_2020_04.log"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST(Log, RootFolderFromInstallationOrFallback) {
  struct Case { std::string root; bool usable; };
  test::TempDir root;
  const Case cases[] = {
      {root.path() + "Logs", true},    // created and writable
      {"Logs", false},                 // relative: falls back to the data folder
      {"/proc/qen_no_such/x", false},  // cannot be created
  };
  for (const auto& c : cases) {
    TestInstall inst;
    SetCommandLine({inst.exe()});
    // The spaces around _2 must be trimmed, since the expected folder is qenexport_2.
    inst.WriteAnsi("QenDB.ini", "[Exe]\nExeSuffix= _2 \n[Log]\nLogRootDir=" + c.root + "\n");
    const InstallationSettings installation = ReadInstallation();
    TLogger::SetInstallation(installation.exe_suffix, installation.log_root_dir);
    TLogger::Init(3, false);
    TLogger::LogStr("x");
    std::string expected = c.usable ? c.root + "/QEN/qenexport_2/Log/" : inst.app_data() + "QEN/qenexport_2/Log/";
    EXPECT_EQ(TLogger::GetLogDir(), expected) << c.root;
    EXPECT_TRUE(FileExists(expected + CurrentLogName())) << c.root;
    // No file named "test" may remain in the chosen folder.
    EXPECT_FALSE(FileExists(expected + "test"));
  }
}
