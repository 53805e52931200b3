// -run in a terminal shows the export's progress on one line of standard
// error, rewritten in place and wiped before the result; with standard
// error not a terminal it shows nothing (see RunSwitch).
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/program_process.h"
#include "support/tcp_proxy.h"
#include "shell_support.h"
#include "support/export_harness.h"
#include "support/test_support.h"

using namespace qen;

TEST(RunProgressLine, ShownInPlaceUnderATerminal) {
  if (!test::FixtureAvailable()) return;
  // Every answer of the database a little late, so the run lasts long
  // enough to be drawn.
  test::TcpProxy proxy(test::Env("QEN_TEST_FB_SERVER"), std::stoi(test::Env("QEN_TEST_FB_PORT")), {60, -1, 0});
  test::TempDir out;
  test::Installation inst("_pty" + std::to_string(getpid()), false);
  inst.WriteQenDb("127.0.0.1", std::to_string(proxy.port()));
  inst.WriteSettings("", "[2Gis]\nOUTPATH=" + out.path() + "\n[2Gis_CLIENTS]\n3\n4\n");
  // script(1) gives the program a pseudo-terminal and copies what it
  // writes there to its own standard output.
  std::string output;
  const int status = test::RunCommand("timeout 60 script -q -e -c \"" + inst.ShellEnvironment() + "'" +
                                          QEN_PROGRAM + "' -run=2Gis\" /dev/null",
                                      &output);
  EXPECT_EQ(status, 0) << output;
  // Drawn as the run begins, then once a second with what it got to.
  ASSERT_EQ(output.rfind("\rОбработка: 2Gis, ", 0), 0u) << output;
  EXPECT_NE(output.find(" строк\x1b[K"), std::string::npos) << output;
  // Never a new line: the last drawing is wiped and nothing follows a
  // success.
  EXPECT_EQ(output.find('\n'), std::string::npos) << output;
  EXPECT_EQ(output.substr(output.size() - 4), "\r\x1b[K") << output;
}
