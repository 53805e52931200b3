// The embedded engine's own root: what it holds, that nothing planted in it
// is followed, and that the program's engine really runs in SuperClassic
// (its database stays open to another process, as it never does in Super).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/files.h"
#include "db/engine_root.h"
#include "support/program_process.h"
#include "support/test_support.h"

namespace qen {
namespace {

std::string LinkOf(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

TEST(EngineRoot, HoldsTheModeTheCharacterSetsAndLinksToTheRest) {
  const std::string system = SystemFirebirdRoot();
  ASSERT_FALSE(system.empty()) << "Debian's Firebird root beside libfbclient";
  test::TempDir dir;
  const std::string root = dir / "fbroot";
  ASSERT_EQ(MakeEngineRoot(root, system, "SuperClassic"), "");

  struct stat st {};
  ASSERT_EQ(lstat(root.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(test::ReadFile(root + "/firebird.conf"),
            "include " + system + "/firebird.conf\nServerMode = SuperClassic\nDefaultDbCachePages = 2048\n");
  // The engine loads the character sets only from a file below its root.
  ASSERT_EQ(lstat((root + "/intl/libfbintl.so").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(test::ReadFile(root + "/intl/libfbintl.so"), test::ReadFile(system + "/intl/libfbintl.so"));
  EXPECT_EQ(LinkOf(root + "/intl/fbintl.conf"), system + "/intl/fbintl.conf");
  for (const char* name : {"plugins", "firebird.msg", "databases.conf", "plugins.conf"})
    EXPECT_EQ(LinkOf(root + "/" + name), system + "/" + name) << name;

  // Entries someone replaced (a link out of the folder, a stale file, a
  // link in place of the library) are put right without touching what
  // they point at; a mode asked for differently is rewritten.
  test::TempDir elsewhere;
  const std::string victim = elsewhere / "victim";
  test::WriteFile(victim, "mine");
  ASSERT_EQ(unlink((root + "/firebird.conf").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (root + "/firebird.conf").c_str()), 0);
  ASSERT_EQ(unlink((root + "/intl/libfbintl.so").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (root + "/intl/libfbintl.so").c_str()), 0);
  ASSERT_EQ(unlink((root + "/plugins").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (root + "/plugins").c_str()), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(MakeEngineRoot(root, system, "Super"), "");
  EXPECT_EQ(test::ReadFile(victim), "mine");
  EXPECT_EQ(test::ReadFile(root + "/firebird.conf"), "include " + system + "/firebird.conf\nServerMode = Super\n");
  ASSERT_EQ(lstat((root + "/intl/libfbintl.so").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(LinkOf(root + "/plugins"), system + "/plugins");
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The root itself planted as a link: refused, nothing written through it.
  const std::string planted = dir / "planted";
  ASSERT_EQ(symlink(elsewhere.path().c_str(), planted.c_str()), 0);
  EXPECT_NE(MakeEngineRoot(planted, system, "SuperClassic"), "");
  EXPECT_FALSE(FileExists(elsewhere / "firebird.conf"));
}

// SuperClassic's connections get Super's page cache, unless the system's
// file says how large it is (a comment does not).
TEST(EngineRoot, CacheOfEachConnectionUnlessTheSystemSetsIt) {
  const std::string head = "include /etc/fb.conf\nServerMode = SuperClassic\n";
  const struct {
    const char* system_text;
    const char* mode;
    std::string want;
  } cases[] = {
      {"", "SuperClassic", head + "DefaultDbCachePages = 2048\n"},
      {"#DefaultDbCachePages = 2048\n  # DefaultDbCachePages = 50\n", "SuperClassic",
       head + "DefaultDbCachePages = 2048\n"},
      {"DefaultDbCachePagesX = 7\nTempCacheLimit = 64M # DefaultDbCachePages = 9\n", "SuperClassic",
       head + "DefaultDbCachePages = 2048\n"},
      {"\tdefaultdbcachepages\t= 4096 # ours\n", "SuperClassic", head},
      {"", "Super", "include /etc/fb.conf\nServerMode = Super\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EngineRootConf("/etc/fb.conf", c.system_text, c.mode), c.want) << c.system_text << c.mode;
}

// Runs the program (a -run, whose start-up opens the database once) on an
// embedded database while an isql of the same engine root holds it.
class EmbeddedEngineProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string lock = dir_ / "lock";
    mkdir(lock.c_str(), 0700);
    env_ = install_.Environment();
    env_.push_back("FIREBIRD_LOCK=" + lock);
    env_.push_back("ISC_USER=SYSDBA");
    // Made by isql, so that this process never loads the engine itself.
    test::WriteFile(dir_ / "make.sql", "create database '" + db_ +
                                           "' default character set WIN1251;\n"
                                           "create table ORGANIZATION (SYSVERNO integer);\n"
                                           "insert into ORGANIZATION values (7);\ncommit;\n");
    ASSERT_EQ(test::RunCommand("FIREBIRD_LOCK='" + lock + "' isql-fb -q -user SYSDBA -i '" + (dir_ / "make.sql") +
                               "' 2>&1"),
              0);
  }
  void WriteQenDb(const std::string& lines) {
    install_.Write("QenDB.ini", "[Db]\nServer=embedded\nPath=" + db_ + "\n" + lines + "[Exe]\nExeSuffix=" +
                                    install_.suffix + "\n");
  }
  // How many times the program's log says it read the database's version.
  size_t Opened() {
    const std::string log = install_.Log(), line = "Версия БД: 7\r\n";
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
  void Run() { test::RunToEnd({QEN_PROGRAM, "-run=SITECSV"}, env_); }

  test::TempDir dir_;
  test::Installation install_{"_e" + std::to_string(getpid()), true};
  std::string db_ = dir_ / "embedded.fdb";
  std::vector<std::string> env_;
};

TEST_F(EmbeddedEngineProgram, RunsInSuperClassicBesideAnotherProcessUnlessSuperIsAsked) {
  WriteQenDb("");
  Run();
  ASSERT_EQ(Opened(), 1u) << install_.Log();
  const std::string root = install_.DataFolder() + "fbroot";
  EXPECT_NE(install_.Log().find("Ядро БД: SuperClassic (" + root + "/firebird.conf)\r\n"), std::string::npos)
      << install_.Log();

  // Another process of the same engine root holds the database: a fifo
  // feeds its statements, and its end.
  const std::string fifo = dir_ / "statements";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // never blocks, keeps isql reading
  ASSERT_GE(feed, 0);
  std::vector<std::string> isql_env = env_;
  isql_env.push_back("FIREBIRD=" + root);
  const std::string out = dir_ / "isql.txt", held = dir_ / "held";
  test::Child isql({"/usr/bin/isql-fb", "-q", "-user", "SYSDBA", "-i", fifo, db_}, isql_env, out, out);
  // Its output waits in a buffer: a file it makes says it is attached.
  const std::string ask = "select SYSVERNO from ORGANIZATION;\nshell touch '" + held + "';\n";
  ASSERT_EQ(write(feed, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
  for (int i = 0; i < 300 && !FileExists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(FileExists(held)) << (FileExists(out) ? test::ReadFile(out) : "");

  Run();
  EXPECT_EQ(Opened(), 2u) << install_.Log();

  // Super, the engine's own configuration, keeps the file to itself.
  WriteQenDb("EngineMode=Super\n");
  Run();
  EXPECT_EQ(Opened(), 2u);
  EXPECT_NE(install_.Log().find("incompatible"), std::string::npos) << install_.Log();

  const std::string quit = "quit;\n";
  EXPECT_EQ(write(feed, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
  close(feed);
  EXPECT_EQ(isql.Wait(30), 0);
}

}  // namespace
}  // namespace qen
