// Writing the run results through to the settings file must not weaken it:
// the database and FTP passwords live there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "core/ini.h"
#include "core/paths.h"
#include "support/test_support.h"

using namespace qen;

namespace {

// Windows-1251 bytes as an operator's editor leaves them: a comment with
// 0x98 (no character in 1251), a line with LF only, blanks after a value,
// Cyrillic names, a last line without its line end.
const std::string kOriginal =
    "; \xcf\xe0\xf0\xee\xeb\xfc \x98 \xed\xe5 \xf2\xf0\xee\xe3\xe0\xf2\xfc\r\n"
    "[PARAM]\r\nUSERNAME=SYSDBA\r\nPASSWORD=secret \r\n"
    "[\xd0\xe5\xe7\xf3\xeb\xfc\xf2\xe0\xf2]\nAMOUTDT=01.01.2024\r\n"
    "AMOUTSTATUS=\xc2\xfb\xef\xee\xeb\xed\xe5\xed\xee\r\n"
    "[Other]\r\nk=v";

// The same file after AMOUTDT changed and 2GisOUTDT was added.
const std::string kExpected =
    "; \xcf\xe0\xf0\xee\xeb\xfc \x98 \xed\xe5 \xf2\xf0\xee\xe3\xe0\xf2\xfc\r\n"
    "[PARAM]\r\nUSERNAME=SYSDBA\r\nPASSWORD=secret \r\n"
    "[\xd0\xe5\xe7\xf3\xeb\xfc\xf2\xe0\xf2]\nAMOUTDT=05.03.2024 9:07:33\r\n"
    "AMOUTSTATUS=\xc2\xfb\xef\xee\xeb\xed\xe5\xed\xee\r\n"
    "2GisOUTDT=\xe2\xf7\xe5\xf0\xe0\r\n"
    "[Other]\r\nk=v";

void WriteResults(const std::string& path) {
  IniFile ini(path);
  ini.WriteString("Результат", "AMOUTDT", "05.03.2024 9:07:33");
  ini.WriteString("Результат", "2GisOUTDT", "вчера");
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  ListFiles(folder, "*", names);
  return names;
}

}  // namespace

TEST(FaultSettingsFile, KeepsModeOwnerGroupAndEveryUnchangedByte) {
  struct Case {
    mode_t mode;
    uid_t uid;
    gid_t gid;
  };
  // As root the file may belong to anyone; otherwise to us, in our group.
  const bool root = geteuid() == 0;
  const Case cases[] = {
      {0600, geteuid(), getegid()},
      {0640, root ? 65534u : geteuid(), root ? 65534u : getegid()},
      {0604, geteuid(), getegid()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    test::TempDir dir;
    const std::string path = dir / "qenexport.ini";
    test::WriteFile(path, kOriginal);
    ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);

    WriteResults(path);

    EXPECT_EQ(test::ReadFile(path), kExpected);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"qenexport.ini"});
  }
}

TEST(FaultSettingsFile, ALinkStaysALinkAndItsTargetIsRewritten) {
  test::TempDir dir, elsewhere;
  const std::string target = elsewhere / "real.ini";
  test::WriteFile(target, kOriginal);
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  // A relative link, resolved from the link's own folder.
  const std::string folder = elsewhere.path().substr(0, elsewhere.path().size() - 1);
  const std::string relative = "../" + ExtractFileName(folder) + "/real.ini";
  ASSERT_EQ(symlink(relative.c_str(), (dir / "qenexport.ini").c_str()), 0);

  WriteResults(dir / "qenexport.ini");

  struct stat st {};
  ASSERT_EQ(lstat((dir / "qenexport.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test::ReadFile(target), kExpected);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"qenexport.ini"});
  EXPECT_EQ(Entries(elsewhere.path()), std::vector<std::string>{"real.ini"});
}

TEST(FaultSettingsFile, AFailedWriteLeavesTheFileAndNothingElse) {
  test::TempDir dir;
  const std::string path = dir / "qenexport.ini";
  test::WriteFile(path, kOriginal);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);

  // A disk that takes no more than a few bytes per file, in a child of our
  // own so that the limit does not reach the rest of the tests.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      WriteResults(path);
    } catch (const Error&) {
      _exit(0);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail: " << status;

  EXPECT_EQ(test::ReadFile(path), kOriginal);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"qenexport.ini"});
}

// The results file is the program's own: a link found in its place (planted
// to make the service overwrite another file) is refused, for reading and
// for writing, and what it points to stays as it was.
TEST(FaultSettingsFile, AResultsFileThatIsALinkIsNotFollowed) {
  test::TempDir dir, elsewhere;
  const std::string target = elsewhere / "victim";
  test::WriteFile(target, "[Результат]\r\n");
  ASSERT_EQ(symlink(target.c_str(), (dir / "qenexport-results.ini").c_str()), 0);
  IniOptions own;
  own.follow_link = false;
  EXPECT_THROW(IniFile(dir / "qenexport-results.ini", own), Error);
  // A link that appears between reading and writing is not followed either.
  ASSERT_EQ(unlink((dir / "qenexport-results.ini").c_str()), 0);
  IniFile ini(dir / "qenexport-results.ini", own);
  ASSERT_EQ(symlink(target.c_str(), (dir / "qenexport-results.ini").c_str()), 0);
  EXPECT_THROW(ini.WriteString("Результат", "AMOUTDT", "05.03.2024"), Error);
  EXPECT_EQ(test::ReadFile(target), "[Результат]\r\n");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"qenexport-results.ini"});
}
