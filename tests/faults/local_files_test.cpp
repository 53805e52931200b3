// Files the program leaves or clears on the local disk: no debris of a
// killed copy at the receiver, no clearing through a link, no moment
// without an executable during a self-update.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "config/targets.h"
#include "core/files.h"
#include "delivery/delivery.h"
#include "shell/self_update.h"
#include "support/export_harness.h"
#include "support/test_support.h"

using namespace qen;

namespace {

// Armed in a child process: the rename that would put a new build in place
// ends the process first, as a kill at that moment would.
std::atomic<bool> g_die_before_new_build{false};

// Sets both times of the entry to the given number of seconds ago; -3600 puts them an hour ahead.
// lutimes changes a link itself and not the file it points to, so the victim's times stay
// untouched.
void SetAge(const std::string& path, long seconds) {
  timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

// Uses lstat, so a dangling link counts as present; a check that follows links would report it as
// gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A link to a folder does not count, which is how the tests tell a recreated folder from a link
// left in place.
bool IsRealDirectory(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Takes the place of the C library's rename for the whole test program and passes calls on to the
// real one, found as the next definition in search order. Only an armed process that renames a
// file ending in .new is stopped.
extern "C" int rename(const char* from, const char* to) noexcept {
  using Fn = int (*)(const char*, const char*) noexcept;
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  const std::string source = from;
  // The size check comes first because size() - 4 would wrap around for a shorter name. _exit ends
  // the process without clean-up, as a kill would, and status 86 lets the parent tell this end
  // from a normal one.
  if (g_die_before_new_build && source.size() > 4 && source.compare(source.size() - 4, 4, ".new") == 0) _exit(86);
  return real(from, to);
}

// One delivery into a folder full of similar names. Only an old, unlocked regular file whose name
// has the .~qen. prefix, twelve hex digits and the .tmp ending may go.
TEST(FaultLocalDelivery, StaleTemporariesOfOursGoAndNothingElse) {
  test::TempDir src, dest, elsewhere;
  test::WriteFile(src / "price.csv", "new;1\r\n");
  test::WriteFile(dest / "price.csv", "old;1\r\n");
  test::WriteFile(elsewhere / "victim", "keep");
  struct Entry {
    std::string name;
    enum { kFile, kFolder, kLink, kHeld } kind;
    long age;  // seconds; negative: written after the run began
    bool stays;
  };
  // Each entry that stays misses at least one condition: .~qen.price.csv.tmp has no hex part, for
  // example, and the name ending in .bak has the right parts but the wrong ending.
  const Entry entries[] = {
      {".~qen.price.csv.0123456789ab.tmp", Entry::kFile, 3600, false},  // a copy that was killed
      {".~qen.stock.dbf.a1b2c3d4e5f6.tmp", Entry::kFile, 120, false},   // another target's
      {".~qen.price.csv.ffffffffffff.tmp", Entry::kFile, -3600, true},  // newer than the run
      {".~qen.live.csv.00000000000a.tmp", Entry::kHeld, 3600, true},    // another installation copies now
      {".~qen.dir.0123456789ab.tmp", Entry::kFolder, 3600, true},
      {".~qen.link.0123456789ab.tmp", Entry::kLink, 3600, true},
      {"~price.csv.0123456789ab.tmp", Entry::kFile, 3600, true},
      {".~qen.price.csv.tmp", Entry::kFile, 3600, true},
      {".~qen.price.csv.0123456789ab.tmp.bak", Entry::kFile, 3600, true},
      {"price.csv.0123456789ab.tmp", Entry::kFile, 3600, true},
      {"notes.tmp", Entry::kFile, 3600, true},
  };
  int held = -1;
  for (const auto& e : entries) {
    const std::string path = dest / e.name;
    if (e.kind == Entry::kFolder) ForceFolder(path);
    else if (e.kind == Entry::kLink) ASSERT_EQ(symlink((elsewhere / "victim").c_str(), path.c_str()), 0);
    else test::WriteFile(path, "x");
    if (e.kind == Entry::kHeld) {
      // A flock lock belongs to the opened file, so it also conflicts with another open of the
      // same file in this process. The descriptor must stay open until the checks are done, as
      // closing it drops the lock.
      held = open(path.c_str(), O_RDWR);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
    // Comes last, since writing the file would set its time to now again.
    SetAge(path, e.age);
  }

  // The clearing happens as part of this copy; nothing else in the test removes entries.
  CopyFileIntoPlace(src / "price.csv", dest / "price.csv");

  EXPECT_EQ(test::ReadFile(dest / "price.csv"), "new;1\r\n");
  for (const auto& e : entries) EXPECT_EQ(Exists(dest / e.name), e.stays) << e.name;
  EXPECT_EQ(test::ReadFile(elsewhere / "victim"), "keep");
  close(held);
}

// Whatever stands at the place of Tmp, clearing must leave the victim's files alone. Without
// remove_self the result is a real, empty folder, even where a link or a file stood before.
TEST(FaultLocalDelivery, ClearingNeverFollowsALink) {
  struct Case {
    const char* what;
    enum { kLinkToFolder, kDanglingLink, kFile, kFolderWithLinks } tmp;
    bool remove_self;
  };
  const Case cases[] = {
      {"Tmp is a link to a folder", Case::kLinkToFolder, false},
      {"Tmp is a link to a folder, removed", Case::kLinkToFolder, true},
      {"Tmp is a dangling link", Case::kDanglingLink, false},
      {"Tmp is a file", Case::kFile, false},
      {"Tmp holds links", Case::kFolderWithLinks, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir data, victim;
    test::WriteFile(victim / "v.txt", "keep");
    ForceFolder(victim / "sub");
    test::WriteFile(victim / "sub/w.txt", "keep");
    const std::string tmp = data / "Tmp";
    switch (c.tmp) {
      // The link is made under the name without a trailing slash.
      case Case::kLinkToFolder: ASSERT_EQ(symlink(victim.path().c_str(), tmp.c_str()), 0); break;
      case Case::kDanglingLink: ASSERT_EQ(symlink((data / "none").c_str(), tmp.c_str()), 0); break;
      case Case::kFile: test::WriteFile(tmp, "x"); break;
      case Case::kFolderWithLinks:
        ForceFolder(tmp + "/deep");
        test::WriteFile(tmp + "/a.csv", "x");
        ASSERT_EQ(symlink(victim.path().c_str(), (tmp + "/to-folder").c_str()), 0);
        ASSERT_EQ(symlink((victim / "v.txt").c_str(), (tmp + "/to-file").c_str()), 0);
        ASSERT_EQ(symlink(victim.path().c_str(), (tmp + "/deep/to-folder").c_str()), 0);
        break;
    }

    // The trailing slash is the harder form: with it the system resolves a link even in lstat, so
    // a check on the path as given would see the victim folder instead of the link.
    ClearFolder(tmp + "/", c.remove_self);

    EXPECT_EQ(test::ReadFile(victim / "v.txt"), "keep");
    EXPECT_EQ(test::ReadFile(victim / "sub/w.txt"), "keep");
    if (c.remove_self) {
      EXPECT_FALSE(Exists(tmp));
    } else {
      EXPECT_TRUE(IsRealDirectory(tmp));
      std::vector<std::string> left;
      ListFiles(tmp, "*", left);
      EXPECT_TRUE(left.empty());
      EXPECT_FALSE(Exists(tmp + "/deep"));
    }
  }
}

// The same rule through a whole export: the file is still delivered, nothing is added to or
// removed from the folder behind the link, and Tmp is a real folder afterwards.
TEST(FaultLocalDelivery, AnExportWithTmpLinkedElsewhereLeavesTheLinkTargetAlone) {
  if (!test::FixtureAvailable()) return;
  test::ExportHarness h;
  h.Settings("[2Gis]\nOUTPATH=" + h.out() + "\n");
  test::TempDir victim;
  test::WriteFile(victim / "v.txt", "keep");
  const std::string tmp = h.form().TmpDir;
  // The folder itself has to go, or symlink would fail because the name is taken. TmpDir ends with
  // a slash, which is cut off to name the link.
  ClearFolder(tmp, true);
  ASSERT_EQ(symlink(victim.path().c_str(), tmp.substr(0, tmp.size() - 1).c_str()), 0);

  EXPECT_EQ(h.Run(FindTargetByCode("2Gis")), "");

  EXPECT_TRUE(FileExists(h.out() + "3.csv"));
  std::vector<std::string> in_victim;
  ListFiles(victim.path(), "*", in_victim);
  EXPECT_EQ(in_victim, std::vector<std::string>{"v.txt"});
  EXPECT_TRUE(IsRealDirectory(tmp.substr(0, tmp.size() - 1)));
}

// A child process runs the update and dies at the rename of the .new file; the parent then looks
// at what is left on disk and runs the update again.
TEST(FaultSelfUpdate, AKillWhileTheNewBuildGoesInPlaceLeavesARunnableProgram) {
  test::TempDir dir;
  const std::string exe = dir / "qenexport";
  test::WriteFile(exe, "running build");
  test::WriteFile(exe + ".new", "new build");
  test::WriteFile(exe + ".old", "build of the update before");
  chmod(exe.c_str(), 0755);
  chmod((exe + ".new").c_str(), 0755);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set after the fork, so only the child's copy is armed and the parent's later
    // ReplaceExecutable goes through.
    g_die_before_new_build = true;
    try {
      ReplaceExecutable(exe);
    } catch (...) {
    }
    // Reached only if the rename was not. _exit keeps the child from running the remaining tests
    // and from destroying the temporary folder it shares with the parent.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Status 0 would mean that the update ended without that rename, and the checks below would
  // prove nothing.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 86) << "the kill was not reached: " << status;
  EXPECT_EQ(test::ReadFile(exe), "running build");
  EXPECT_EQ(access(exe.c_str(), X_OK), 0);

  // The next attempt completes it.
  ReplaceExecutable(exe);
  // The retry must cope with whatever the broken attempt left, and .old now holds the build that
  // was running instead of the one from the update before.
  EXPECT_EQ(test::ReadFile(exe), "new build");
  EXPECT_EQ(test::ReadFile(exe + ".old"), "running build");
  EXPECT_FALSE(Exists(exe + ".new"));
}
