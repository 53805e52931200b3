// -run with several targets, one after another and several at a time: the
// same files, the same recorded outcomes, an exit status for all of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "core/files.h"
#include "core/ini.h"
#include "shell_support.h"
#include "support/export_harness.h"

using namespace qen;

namespace {

std::string Suffix() { return "_m" + std::to_string(getpid()); }

// Every file under folder, by its path below it, with its bytes.
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) tree[e.path().string().substr(folder.size())] = test::ReadFile(e.path().string());
  return tree;
}

struct Program {
  test::ExportHarness h;
  test::TempDir out;

  // Four targets that write no time into their files, each into a folder
  // of its own; threads at a time; extra settings after them.
  Program(int threads, const std::string& extra = "") {
    std::string qendb = test::ReadAnsiFile(h.install().dir() + "QenDB.ini");
    h.install().WriteAnsi("QenDB.ini", qendb + "[Exe]\nExeSuffix=" + Suffix() + "\n");
    h.install().WriteAnsi(
        "qenexport.ini",
        "[PARAM]\nUSERNAME=" + std::string(std::getenv("QEN_TEST_FB_USER")) +
            "\nПОТОКОВ_ВЫГРУЗКИ=" + std::to_string(threads) + "\n[AM]\nВКЛ=НЕТ\n[2Gis]\nOUTPATH=" + out.path() +
            "2gis\n[SM]\nOUTPATH=" + out.path() + "sm\nOUTFNAME=sm.txt\n[SM_CLIENTS]\n1,2=А3\n3=\n[MPRICE]\nOUTPATH=" + out.path() +
            "mprice\nOUTFNAME=mprice.csv\n[MPRICE_CLIENTS]\n3\n4\n[SITECSV]\nOUTPATH=" + out.path() +
            "site\nOUTFNAME=site.csv\n" + extra);
  }

  // The program as a process, ended after two minutes at most.
  int Run(const std::string& args, std::string* output) {
    return test::RunCommand("QEN_EXE_PATH='" + h.install().exe() + "' QEN_COMMON_APPDATA='" + h.install().app_data() +
                                "' timeout -s KILL 120 '" + QEN_PROGRAM + "' " + args,
                            output);
  }
  std::string Status(const std::string& code) {
    return IniFile(h.install().settings_file()).ReadString("Результат", code + "OUTSTATUS", "");
  }
  std::string Log() { return test::InstallationLog(h.install().app_data(), Suffix()); }
};

const char* const kCodes[] = {"2Gis", "SM", "MPRICE", "SITECSV"};

}  // namespace

TEST(RunMany, TwoAtATimeWriteWhatOneAtATimeWrites) {
  if (!test::FixtureAvailable()) return;
  Program one(1), two(2);
  std::string output;
  ASSERT_EQ(one.Run("-run=2Gis,SM,MPRICE,SITECSV", &output), 0) << output;
  ASSERT_EQ(two.Run("-run=SITECSV,MPRICE,SM,2Gis", &output), 0) << output;
  const auto files = Tree(one.out.path());
  EXPECT_EQ(files.size(), 6u);
  EXPECT_EQ(Tree(two.out.path()), files);
  for (const char* code : kCodes) {
    EXPECT_EQ(one.Status(code), "Выполнено") << code;
    EXPECT_EQ(two.Status(code), "Выполнено") << code;
  }
  // One at a time the log is what it always was; at the same time each
  // run's lines carry its target's code.
  EXPECT_EQ(one.Log().find("[2Gis] "), std::string::npos);
  const std::string log = two.Log();
  for (const char* code : kCodes)
    EXPECT_NE(log.find(std::string("[") + code + "] "), std::string::npos) << code << "\n" << log;
}

TEST(RunMany, OneFailedRunFailsTheRequestAndBothAreRecorded) {
  if (!test::FixtureAvailable()) return;
  struct Case {
    int threads;
    std::string args;
  };
  for (const Case& c : {Case{1, "-run=2Gis,PL"}, Case{2, "-run=pl,2gis,PL"}}) {
    SCOPED_TRACE(c.args);
    // PL has no output folder.
    Program p(c.threads, "[PL_CLIENTS]\n1\n");
    std::string output;
    EXPECT_EQ(p.Run(c.args, &output), 1);
    EXPECT_NE(output.find("Не задан путь выгрузки"), std::string::npos) << output;
    EXPECT_EQ(p.Status("2Gis"), "Выполнено");
    EXPECT_NE(p.Status("PL").find("Не задан путь выгрузки"), std::string::npos) << p.Status("PL");
    EXPECT_TRUE(FileExists(p.out.path() + "2gis/3.csv"));
    // Named twice, run once.
    EXPECT_EQ(test::Count(p.Log(), "Ошибка выгрузки данных в \"ПоискЛекарств\""), 1u) << p.Log();
  }
  Program p(2);
  std::string output;
  EXPECT_EQ(p.Run("-run=2Gis,NoSuch", &output), 2);
  EXPECT_EQ(output, "Неизвестный код ИС: NoSuch\n");
}
