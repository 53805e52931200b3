/*
 * Checks the helpers for paths, masks, versions and file operations. The text helpers are compared
 * with fixed results, while the file operations work on temporary folders and are judged by what
 * is left on disk or by the text of the raised error.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/error.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/version.h"
#include "support/test_support.h"

using namespace qen;

TEST(MixFunc, DelimitersAndPaths) {
  EXPECT_EQ(AddDelim("", ";"), "");
  EXPECT_EQ(AddDelim("a", ";"), "a;");
  EXPECT_EQ(AddPathDelim(""), "");
  EXPECT_EQ(AddPathDelim("/out"), "/out/");
  EXPECT_EQ(AddPathDelim("/out/"), "/out/");
  EXPECT_EQ(AddPathDelim("C:\\out"), "C:/out/");
  // Only the extension of the last path part changes; the dot in the folder b.c is left alone.
  EXPECT_EQ(ChangeFileExt("/a/b.c/price.dbf", ".tmp"), "/a/b.c/price.tmp");
  EXPECT_EQ(ExtractFileName("\\spravka.sst"), "spravka.sst");
  EXPECT_EQ(RemoveChars("C:\\dir,x\\p.exe", ":,"), "C\\dirx\\p.exe");
  EXPECT_TRUE(MatchesMask("qenexport_2024_03.log", "QENEXPORT_****_**.log"));
  // A star takes any run of characters, also an empty one, so the last "**" swallows "03_05". The
  // underscores are literal, which is why the name without them fails below.
  EXPECT_TRUE(MatchesMask("qenexport_2024_03_05.log", "qenexport_****_**.log"));
  EXPECT_FALSE(MatchesMask("qenexport.log", "qenexport_****_**.log"));
}

// Text from outside: C0 controls but tab, DEL and C1 controls in UTF-8
// become one '?' each; letters of any script stay, and so do bytes that
// are no UTF-8 at all (a Windows-1251 reply).
TEST(MixFunc, ScrubControlsKeepsTextAndTabOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"530 \x1b[2J\x1b]0;owned\x07", "530 ?[2J?]0;owned?"},
      {"a\tb\r\nc\x7f\x01", "a\tb??c??"},
      {"\xc2\x9b" "31m \xc2\x80\xc2\x9f|\xc2\xa0\xc2\xab", "?31m ??|\xc2\xa0\xc2\xab"},
      {"Ошибка ✓ ё", "Ошибка ✓ ё"},
      {"\xce\xf8\xe8\xe1\xea\xe0 \xc2", "\xce\xf8\xe8\xe1\xea\xe0 \xc2"},
      {std::string("x\0y", 3), "x?y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScrubControls(c.in), c.out) << c.in;
}

// "?" stands for one character, however many bytes it takes in UTF-8.
TEST(MixFunc, MatchesMaskCountsCharactersNotBytes) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"ф.txt", "?.txt", true},
      {"фф.txt", "?.txt", false},
      {"ф.txt", "??.txt", false},
      {"Прайс_ё.dbf", "прайс_?.DBF", true},
      {"Прайс_ё.dbf", "*_?.dbf", true},
      {"аптека.xml", "апт*.xml", true},
      {"аптека.xml", "?пт?к?.xml", true},
      {"аптека.xml", "?пт?к.xml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(MixFunc, VersionToInt64) {
  // Each of the four parts takes 16 bits, the first one highest, so that plain integer comparison
  // orders versions.
  const int64_t v1234 = (int64_t{1} << 48) + (int64_t{2} << 32) + (3 << 16) + 4;
  EXPECT_EQ(VersionToInt64("1.2.3"), 0);
  EXPECT_EQ(VersionToInt64("1.2.3.4"), v1234);
  // Empty parts are skipped, so five pieces still make four parts. A part that is no number counts
  // as 0 but keeps its place, and fewer than four parts give 0 as a whole.
  EXPECT_EQ(VersionToInt64("1..2.3.4"), v1234);
  EXPECT_EQ(VersionToInt64(""), 0);
  EXPECT_EQ(VersionToInt64("1.x.3.4"), (int64_t{1} << 48) + (3 << 16) + 4);
  EXPECT_GT(VersionToInt64("2.0.0.1"), VersionToInt64("1.9.9.9"));
}

TEST(MixFunc, FileVersionComesFromOurOwnBuilds) {
  test::TempDir d;
  const std::string nul(1, '\0');
  // The version follows a marker and must end with a zero byte. The search goes on after a marker
  // with an unusable value, even when the next one starts directly behind it, and finds one that
  // lies far into the file.
  const struct {
    std::string bytes;
    const char* version;
  } cases[] = {
      {"no version here", ""},
      {"", ""},
      {"QEN-FILE-VERSION=1.2.3.4", ""},  // not ended: cut off
      {"QEN-FILE-VERSION=x" + nul + "QEN-FILE-VERSION=QEN-FILE-VERSION=1.2.3.4" + nul + "tail", "1.2.3.4"},
      {std::string(100000, 'Q') + "QEN-FILE-VERSION=10.0.0.7" + nul, "10.0.0.7"},
  };
  for (const auto& c : cases) {
    test::WriteFile(d / "file", c.bytes);
    EXPECT_EQ(GetFileVersion(d / "file"), c.version) << c.bytes.substr(0, 60);
  }
  EXPECT_EQ(GetFileVersion(d / "missing"), "");
  EXPECT_EQ(GetFileVersion(QEN_PROGRAM), QEN_VERSION);
  // The running program's own file is answered from memory.
  EXPECT_EQ(OwnFileVersion(), QEN_VERSION);
  // This path leads to the running test program itself, so it must give the same version as the
  // memory answer.
  EXPECT_EQ(GetFileVersion("/proc/self/exe"), QEN_VERSION);
}

TEST(MixFunc, ClearFolderKeepsTheFolderAndRemovesTheTree) {
  test::TempDir d;
  ForceFolder(d / "tmp/sub/deeper");
  test::WriteFile(d / "tmp/a.txt", "a");
  test::WriteFile(d / "tmp/sub/deeper/b.txt", "b");
  ClearFolder(d / "tmp", false);
  std::vector<std::string> left;
  ListFiles(d / "tmp", "*", left);
  EXPECT_TRUE(left.empty());
  EXPECT_TRUE(DirectoryExists(d / "tmp"));
  EXPECT_FALSE(DirectoryExists(d / "tmp/sub"));
  // An empty path and a missing folder are both accepted without an error, even when the folder
  // itself is to be removed.
  ClearFolder("", true);  // touches nothing
  ClearFolder(d / "missing", true);
}

TEST(MixFunc, FileErrorsCarryTheSystemReason) {
  test::TempDir d;
  try {
    CopyFileOrRaise(d / "none", d / "x");
    FAIL();
  } catch (const Error& e) {
    // The message carries the system text and the error number, here 2 for a missing file.
    EXPECT_EQ(std::string(e.what()), "Ошибка копирования файла " + d / "none" + " в " + d / "x" +
                                         ".\r\nNo such file or directory [2]");
  }
  EXPECT_THROW(DeleteFileOrRaise(d / "none"), Error);
  EXPECT_THROW(ForceFolder("/proc/qen_no/x"), Error);
  test::WriteFile(d / "a", "new");
  test::WriteFile(d / "b", "old");
  // An existing target is replaced, not refused.
  RenameFileOrRaise(d / "a", d / "b");
  EXPECT_EQ(test::ReadFile(d / "b"), "new");
  EXPECT_FALSE(FileExists(d / "a"));
}
