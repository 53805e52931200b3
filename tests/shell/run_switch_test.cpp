// The program started from a shell with -run and -status: exit status,
// result text on standard error, recorded outcome.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/codepage.h"
#include "core/files.h"
#include "platform/instance_lock.h"
#include "shell_support.h"
#include "core/ini.h"
#include "support/export_harness.h"
#include "support/ftp_server.h"

using namespace qen;

namespace {

struct Outcome {
  int status;
  std::string output;  // stdout and stderr
};

// Runs the built program as if it were installed in h's folder.
Outcome RunProgram(test::ExportHarness& h, const std::string& args) {
  std::string out;
  // The two variables tell the program which folder it is installed in and where its data goes,
  // while the binary itself runs from where it was built. The paths stand in single quotes for the
  // shell; args does not, so the shell splits it into separate switches.
  int status = test::RunCommand("QEN_EXE_PATH='" + h.install().exe() + "' QEN_COMMON_APPDATA='" +
                                    h.install().app_data() + "' '" + QEN_PROGRAM + "' " + args,
                                &out);
  return {status, out};
}

// The process id keeps the locks and logs of test processes running side by side apart. Within one
// process the value stays the same, so the suffix written by Install is the one the log and lock
// paths are looked up with.
std::string Suffix() { return "_t" + std::to_string(getpid()); }

// Appends to the harness's QenDB.ini but replaces qenexport.ini, so settings from an earlier call
// on the same harness are gone. The user name goes from getenv straight into a std::string, which
// must not be given null: the variable has to be set, and the tests call FixtureAvailable first.
void Install(test::ExportHarness& h, const std::string& settings) {
  std::string qendb = test::ReadAnsiFile(h.install().dir() + "QenDB.ini");
  h.install().WriteAnsi("QenDB.ini", qendb + "[Exe]\nExeSuffix=" + Suffix() + "\n");
  h.install().WriteAnsi("qenexport.ini", "[PARAM]\nUSERNAME=" + std::string(std::getenv("QEN_TEST_FB_USER")) + "\n" +
                                             settings);
}

}  // namespace

TEST(RunSwitch, ExitStatusAndResultText) {
  if (!test::FixtureAvailable()) return;
  struct Case {
    std::string settings, args;
    int status;
    std::string output_start;
    std::string finish;  // the log's last line but the rulers; empty: nothing logged
  };
  test::TempDir out;
  // The first two cases also vary how the switch is written: -run and /RUN, 2gis and 2Gis all
  // reach the same target. Client 999 has no data, which is a failed export (1), while an unknown
  // target is refused before anything is logged (2).
  const Case cases[] = {
      {"[2Gis]\nOUTPATH=" + out.path() + "\n", "-run=2gis", 0, "", " finished successful"},
      {"[2Gis]\nOUTPATH=" + out.path() + "\n[2Gis_CLIENTS]\n999\n", "/RUN=2Gis", 1,
       "Ошибка выгрузки данных в \"2Gis\" Нет данных для выгрузки\n", " finished by error"},
      {"", "-run=NoSuchTarget", 2, "Неизвестный код ИС: NoSuchTarget\n", ""},
  };
  for (const auto& c : cases) {
    // The suffix is the same for all cases, so it takes a new harness to keep the log of an
    // earlier case out of the next one's checks.
    test::ExportHarness h;
    Install(h, c.settings);
    Outcome o = RunProgram(h, c.args);
    EXPECT_EQ(o.status, c.status) << c.args << ": " << o.output;
    // The whole output is compared, not only its start, so the first case also shows that a
    // success prints nothing.
    EXPECT_EQ(o.output, c.output_start) << c.args;
    const std::string log = test::InstallationLog(h.install().app_data(), Suffix());
    if (c.finish.empty()) {
      EXPECT_EQ(log, "") << c.args;
    } else {
      EXPECT_NE(log.find(c.finish + "\r\n" + std::string(78, '=') + "\r\n\r\n\r\n"), std::string::npos) << log;
    }
  }
  // The output folder outlives the harnesses of the loop, so the first case's file can still be
  // checked here.
  EXPECT_TRUE(FileExists(out.path() + "3.csv"));
}

// A hostile server's reply ends up on the terminal, in the log, in the
// recorded outcome and in -status: its controls as '?', its words intact.
TEST(RunSwitch, ServerRepliesReachNoOutputWithTheirControls) {
  if (!test::FixtureAvailable()) return;
  test::FtpServer server(true, {"escape-replies"});
  test::ExportHarness h;
  // The wrong password makes the server refuse the login with reply 530, and that reply's text is
  // what the checks below follow.
  Install(h, "[2Gis]\nOUTPATH=FTP\nHost=127.0.0.1\nPort=" + std::to_string(server.port()) +
                 "\nUser=qen\nPass=wrong-Pw-5\n");
  const Outcome run = RunProgram(h, "-run=2Gis");
  EXPECT_EQ(run.status, 1) << run.output;
  const Outcome status = RunProgram(h, "-status");
  // Gathered after both runs, because -status can only show what the export before it recorded.
  const std::string texts[] = {run.output, status.output,
                               test::InstallationLog(h.install().app_data(), Suffix()),
                               IniFile(h.install().settings_file()).ReadString("Результат", "2GisOUTSTATUS", "")};
  for (const std::string& text : texts) {
    EXPECT_NE(text.find("Code : 530 Text : 530 "), std::string::npos) << text;
    // One '?' stands for one control character, and the rest of a sequence stays as ordinary text:
    // ESC [2J becomes ?[2J.
    EXPECT_NE(text.find(" ?[2J?]0;owned? ?31m ответ"), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("\x1b\x07"), std::string::npos) << text;
    // U+009B is a one-character form of ESC [ and takes two bytes in UTF-8, so the search for
    // single bytes above would not find it.
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
  }
}

// -run=ALL names the switched-on targets the settings left out, and why, in
// one line; a switched-off or unconfigured target is no news.
TEST(RunSwitch, RunAllSaysWhatItSkips) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  test::ExportHarness h;
  // AM is switched off and must not be named. The other three each lack one thing: PL a run time,
  // 2Gis its client list, CFI its OUTPATH. Nothing is left to export, hence status 1.
  Install(h, "[AM]\nВКЛ=НЕТ\nOUTPATH=" + out.path() + "\n[PL]\nПО_РАСПИСАНИЮ=ДА\nOUTPATH=" + out.path() +
                 "\n[2Gis]\nOUTPATH=" + out.path() + "\n[CFI]\nOUTFNAME=c.xml\n");
  const Outcome o = RunProgram(h, "-run=ALL");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.output, "Нет включённых ИС для выгрузки\n");
  const std::string log = test::InstallationLog(h.install().app_data(), Suffix());
  const std::string line = " -run=ALL: пропущены ИС: ПоискЛекарств (по расписанию без RUNTIME_PL), 2Gis (пустой "
                           "список [2Gis_CLIENTS]), ЦФИ (не задан OUTPATH)\r\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(test::Count(log, "пропущены"), 1u) << log;
}

TEST(RunSwitch, CannotStart) {
  if (!test::FixtureAvailable()) return;
  test::ExportHarness h;
  Install(h, "");
  // Only qenexport.ini is removed; QenDB.ini stays, so the start fails on the settings file alone.
  std::remove(h.install().settings_file().c_str());
  Outcome missing = RunProgram(h, "-run=2Gis");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.output, "Ошибка инициализации : Не найден файл конфигурации " + h.install().settings_file() + "\n");

  // Puts the settings file back, so that the lock is the only obstacle left for the second run.
  Install(h, "");
  // Another instance of this installation.
  const std::string lock = h.install().app_data() + "QEN/qenexport" + Suffix() + "/Trovell" + Suffix() + ".lock";
  platform::InstanceLock other(lock);
  // Without the lock in this process's hands the run below would meet no other instance and prove
  // nothing.
  ASSERT_TRUE(other.acquired()) << other.error();
  Outcome busy = RunProgram(h, "-run=2Gis");
  EXPECT_EQ(busy.status, 2);
  EXPECT_EQ(busy.output, "Программа уже запущена (файл блокировки " + lock + ")\n");
}

TEST(RunSwitch, StatusListsTheRecordedOutcomes) {
  if (!test::FixtureAvailable()) return;
  test::ExportHarness h;
  test::TempDir out;
  Install(h, "[2Gis]\nOUTPATH=" + out.path() + "\n[AM]\nВКЛ=НЕТ\n");
  // The run has to succeed first: the outcome it records is what -status lists below.
  ASSERT_EQ(RunProgram(h, "-run=2Gis").status, 0);
  Outcome status = RunProgram(h, "-status");
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.output.find("2Gis\t2Gis\t"), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("\tВыполнено\n"), std::string::npos);
  // A target that has not run is still listed, with a dash in both result columns.
  EXPECT_NE(status.output.find("AM\tАптекаМос\t-\t-\n"), std::string::npos);
}
