// Reading the settings tests the database: what a broken installation reports.
#include <gtest/gtest.h>

#include "support/export_harness.h"

using namespace qen;

// Each case writes a broken installation, reads the settings through the form and checks the text
// returned. Without the database fixture the test returns early and counts as passed.
TEST(SettingsDatabase, InstallationErrorsBecomeTheInitialisationText) {
  if (!test::FixtureAvailable()) return;
  struct Case {
    std::string qendb;      // QenDB.ini text; empty: no file
    std::string settings;   // extra [PARAM] lines
    std::string expected;   // start of the error text
  };
  test::ExportHarness probe;  // for the fixture's path
  const std::string path = std::getenv("QEN_TEST_FB_PATH");
  const Case cases[] = {
      {"", "", "Ошибка инициализации : Не найден файл "},
      {"[Db]\nServer=localhost\n", "", "Ошибка инициализации : В файле "},
      {"[Db]\nPath=" + path + "\n", "PASSWORD=wrong-password\n",
       "Ошибка инициализации : Your user name and password are not defined"},
      {"[Db]\nPath=/no/such/database.fdb\nDefaultPassword=" + std::string(std::getenv("QEN_TEST_FB_PASSWORD")) + "\n",
       "", "Ошибка инициализации : "},
  };
  for (const auto& c : cases) {
    test::ExportHarness h;
    // Removed first so that the case with empty qendb has no file at all; the result of remove is
    // ignored because the file may not exist.
    std::remove((h.install().dir() + "QenDB.ini").c_str());
    if (!c.qendb.empty()) h.install().WriteAnsi("QenDB.ini", c.qendb);
    h.install().WriteAnsi("qenexport.ini", "[PARAM]\nUSERNAME=SYSDBA\n" + c.settings);
    std::string error = h.form().ReadSettings();
    // rfind from position 0 is a prefix test, which leaves the rest of the message open.
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    // Matters for the third case, where the configured password must not leak into the message.
    EXPECT_EQ(error.find("wrong-password"), std::string::npos);
    if (c.qendb.empty()) {
      EXPECT_EQ(error, c.expected + h.install().dir() + "QenDB.ini");
    }
    // Selects the second case alone: the first is empty, and the last two contain "Path".
    if (c.qendb.find("Path") == std::string::npos && !c.qendb.empty()) {
      EXPECT_EQ(error, c.expected + h.install().dir() + "QenDB.ini не найден путь к базе данных.");
    }
    // A failed read must not leave the connection open.
    EXPECT_FALSE(h.form().Database.Connected());
  }
}
