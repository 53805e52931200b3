// The single-instance lock against other local users and broken
// installations: only a running instance of ours refuses a start, a refused
// start says why (except the tray's), and anything else in the way of the
// lock is an error with a non-zero exit status.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "shell/shell_support.h"
#include "support/export_harness.h"
#include "support/program_process.h"

using namespace qen;
using qen::test::Child;
using qen::test::Count;
using qen::test::Installation;

namespace {

struct Outcome {
  int status;
  std::string output;  // stdout and stderr
};

// A start of the program from a shell, cut short after 20 s.
Outcome Start(const Installation& inst, const std::string& args, const std::string& extra_env = "") {
  std::string out;
  int status = test::RunCommand(inst.ShellEnvironment() + extra_env + " timeout 20 '" + QEN_PROGRAM + "' " + args, &out);
  return {status, out};
}

std::string LockPath(const Installation& inst) { return inst.DataFolder() + "Trovell" + inst.suffix + ".lock"; }

const char* const kLoaded = " Утилита загружена успешно.\r\n";

}  // namespace

TEST(FaultInstanceLock, ASecondStartSaysWhyUnlessItIsTheTray) {
  if (!test::FixtureAvailable()) return;
  Installation inst("_L" + std::to_string(getpid()), false);
  test::TempDir out;
  inst.Write("qenexport.ini", "[PARAM]\nUSERNAME=" + test::Env("QEN_TEST_FB_USER") + "\n[2Gis]\nOUTPATH=" +
                                  out.path() + "\n");
  Child service({QEN_PROGRAM, "-headless"}, inst.Environment());
  ASSERT_TRUE(inst.WaitForLog(kLoaded, 60)) << inst.Log();

  const std::string refused = "Программа уже запущена (файл блокировки " + LockPath(inst) + ")\n";
  for (const char* args : {"-headless", "-run=2Gis"}) {
    Outcome o = Start(inst, args);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_EQ(o.output, refused) << args;
  }
  // -status only reads: beside the running service it shows the recorded
  // outcomes as at any other time.
  for (const char* args : {"-status", "-status --json"}) {
    Outcome status = Start(inst, args);
    EXPECT_EQ(status.status, 0) << args << "\n" << status.output;
    EXPECT_EQ(status.output.find("Программа уже запущена"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("2Gis"), std::string::npos) << status.output;
  }

  Outcome tray = Start(inst, "", "DISPLAY=");
  EXPECT_EQ(tray.status, 0);
  EXPECT_EQ(tray.output, "");
  EXPECT_FALSE(FileExists(out.path() + "3.csv"));
  EXPECT_EQ(Count(inst.Log(), " started\r\n"), 1u);

  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(30), 0);
  Outcome idle = Start(inst, "-status");
  EXPECT_EQ(idle.status, 0) << idle.output;
  EXPECT_EQ(idle.output.find("Программа уже запущена"), std::string::npos);
}

TEST(FaultInstanceLock, WhatOthersLeaveInTheWayDoesNotPassForARunningInstance) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out, elsewhere;
  const std::string victim = elsewhere / "victim";
  test::WriteFile(victim, "keep");
  enum Kind { kLockedInSharedTemp, kDirectory, kLinkToAFile };
  for (Kind kind : {kLockedInSharedTemp, kDirectory, kLinkToAFile}) {
    SCOPED_TRACE(kind);
    Installation inst("_H" + std::to_string(getpid()) + "_" + std::to_string(kind), false);
    inst.Write("qenexport.ini", "[PARAM]\nUSERNAME=" + test::Env("QEN_TEST_FB_USER") + "\n[2Gis]\nOUTPATH=" +
                                    out.path() + "\n");
    ForceFolder(inst.DataFolder());
    int held = -1;
    if (kind == kLockedInSharedTemp) {
      // Any local user can create and lock a file in the shared temp folder.
      held = open((inst.TempFolder() + "Trovell" + inst.suffix + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
      ASSERT_GE(held, 0);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    } else if (kind == kDirectory) {
      ForceFolder(LockPath(inst));
    } else {
      ASSERT_EQ(symlink(victim.c_str(), LockPath(inst).c_str()), 0);
    }

    if (kind == kLockedInSharedTemp) {
      Outcome o = Start(inst, "-run=2Gis");
      EXPECT_EQ(o.status, 0) << o.output;
      EXPECT_TRUE(FileExists(out.path() + "3.csv"));
    } else {
      Outcome o = Start(inst, "-headless");
      EXPECT_EQ(o.status, 2) << o.output;
      const std::string error = "Не удалось занять файл блокировки " + LockPath(inst) + " : ";
      EXPECT_EQ(o.output.rfind(error, 0), 0u) << o.output;
      EXPECT_NE(inst.Log().find(" " + error), std::string::npos) << inst.Log();
      EXPECT_EQ(test::ReadFile(victim), "keep");
    }
    if (held >= 0) close(held);
  }
}
