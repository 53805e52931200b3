/*
 * Packs small folders with the zip functions and has outside programs, Python's zipfile and unzip,
 * judge the archives, so the writer is not checked by its own code. The fixture builds the same
 * tree in a temporary folder before each test, and the tests put their archives there too. Failing
 * calls are checked by message, by the old archive's bytes and by what is left in the output
 * folder.
 */
#include "formats/zip.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/error.h"
#include "support/test_support.h"

using namespace qen;

namespace {

// A small export folder:
//   Tmp/a.csv  Tmp/b.DBF  Tmp/sub/c.csv  Tmp/sub/deep/d.dbf  v1.2/e.txt
class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents come before their children, because mkdir creates one level at a time.
    for (const char* dir : {"Tmp", "Tmp/sub", "Tmp/sub/deep", "v1.2", "out"}) mkdir((d / dir).c_str(), 0755);
    // Each content ends with its file's own name; Inspect relies on this to tell that an entry
    // holds the right file's bytes.
    for (const char* file : {"Tmp/a.csv", "Tmp/b.DBF", "Tmp/sub/c.csv", "Tmp/sub/deep/d.dbf", "v1.2/e.txt"})
      test::WriteFile(d / file, std::string("content of ") + file);
  }

  // What python's zipfile sees: per entry its name, whether it is deflated,
  // whether its name is flagged UTF-8, and whether its content is the file's.
  std::string Inspect(const std::string& archive) {
    test::WriteFile(d / "inspect.py",
                    "import sys, zipfile\n"
                    "z = zipfile.ZipFile(sys.argv[1])\n"
                    "assert z.testzip() is None\n"
                    "for i in z.infolist():\n"
                    "  data = z.read(i).decode()\n"
                    "  ok = data.startswith('content of ') and data.endswith(i.filename.split('/')[-1])\n"
                    "  print(i.filename, i.compress_type == zipfile.ZIP_DEFLATED, bool(i.flag_bits & 0x800), ok)\n");
    // A damaged entry trips the script's assert, so Python exits non-zero and the check below
    // fails with its output. Content is compared by the last part of the entry name, so sub/c.csv
    // must end in c.csv.
    std::string out;
    EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + (d / "inspect.py") + " " + archive, &out), 0) << out;
    return out;
  }
  // The names come sorted, so the order of entries in the archive is not tested here. A name
  // stored twice would be listed twice.
  std::string Names(const std::string& archive) {
    test::WriteFile(d / "names.py",
                    "import sys, zipfile\nprint(' '.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))\n");
    std::string out;
    EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + (d / "names.py") + " " + archive, &out), 0) << out;
    // Drops the newline that print adds; pop_back on an empty string is undefined, hence the test.
    if (!out.empty()) out.pop_back();
    return out;
  }
  // A folder that cannot be opened gives an empty list, the same as an empty folder. Sorting is
  // needed because readdir promises no order.
  std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;  // hidden names too: temporary archives begin with a dot
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir d;
};

}  // namespace

TEST_F(ZipTest, SingleFileReplacesArchiveAndLeavesNothingElse) {
  const std::string archive = d / "out/a.zip";
  test::WriteFile(archive, "an old archive");
  ZipFile(archive, d / "Tmp/a.csv");
  EXPECT_EQ(Inspect(archive), "a.csv True False True\n");
  std::string out;
  EXPECT_EQ(test::RunCommand("unzip -tq " + archive, &out), 0) << out;
  EXPECT_EQ(Listing(d / "out"), std::vector<std::string>{"a.zip"});
}

TEST_F(ZipTest, FolderAndMaskRules) {
  // The third field decides whether the folder's own name leads the entries: for Tmp, true gives
  // Tmp/sub/c.csv and false gives sub/c.csv. Only the last folder of the path is kept, so Tmp/sub
  // gives sub/c.csv.
  const struct {
    TZipRecs items;
    const char* names;
  } cases[] = {
      {{{d / "Tmp", 1, true, "*.*"}}, "Tmp/a.csv Tmp/b.DBF Tmp/sub/c.csv Tmp/sub/deep/d.dbf"},
      {{{d / "Tmp", 1, false, "*.*"}}, "a.csv b.DBF sub/c.csv sub/deep/d.dbf"},
      {{{d / "Tmp/", 1, false, "*.dbf"}}, "b.DBF sub/deep/d.dbf"},  // masks ignore case, reach sub-folders
      {{{d / "Tmp/", 1, true, "*.csv"}}, "Tmp/a.csv Tmp/sub/c.csv"},
      {{{d / "Tmp/*.csv", 1, true, "*.*"}}, "Tmp/a.csv Tmp/sub/c.csv"},
      {{{d / "Tmp\\*.csv", 0, false, ""}}, "a.csv sub/c.csv"},  // Windows separators in a file mask
      {{{d / "v1.2/", 1, false, "*.*"}}, "e.txt"},
      {{{d / "Tmp/a.csv", 0, false, ""}, {d / "Tmp/sub", 1, true, "*.*"}}, "a.csv sub/c.csv sub/deep/d.dbf"},
      // The same name twice: the later item replaces the earlier entry.
      {{{d / "Tmp/a.csv", 0, false, ""}, {d / "Tmp/a.csv", 0, false, ""}}, "a.csv"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new archive name per case (0.zip, 1.zip and so on) keeps one case's entries from passing
    // for another's.
    const std::string archive = d / ("out/" + std::to_string(n++) + ".zip");
    SCOPED_TRACE(c.items[0].RName + " -> " + archive);
    ASSERT_NO_THROW(ZipList(archive, c.items));
    EXPECT_EQ(Names(archive), c.names);
  }
  ZipFolder(d / "out/folder.zip", d / "Tmp", false, "*.*");
  EXPECT_EQ(Names(d / "out/folder.zip"), "a.csv b.DBF sub/c.csv sub/deep/d.dbf");
}

TEST_F(ZipTest, ErrorsLeaveTheOldArchiveAlone) {
  const std::string archive = d / "out/x.zip";
  test::WriteFile(archive, "old");
  const struct {
    TZipRecs items;
    std::string message;
  } cases[] = {
      {{}, "Ошибка архивации : Нет объектов для архивации"},
      {{{d / "Tmp/a.csv", 0, false, ""}, {d / "Tmp/", 0, false, "*.*"}},
       "Ошибка архивации : Не указан файл в элементе 1 : " + (d / "Tmp/")},
      {{{"C:\\Tmp\\", 0, false, ""}}, "Ошибка архивации : Не указан файл в элементе 0 : C:\\Tmp\\"},
      // A folder whose name has a dot reads as a mask: nothing matches it.
      {{{d / "v1.2", 1, false, "*.*"}}, "Ошибка архивации : Нет файлов для архивации в элементе 0 : " + (d / "v1.2")},
      {{{d / "Tmp/none.csv", 0, false, ""}},
       "Ошибка архивации : Нет файлов для архивации в элементе 0 : " + (d / "Tmp/none.csv")},
  };
  for (const auto& c : cases) {
    try {
      ZipList(archive, c.items);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  try {
    ZipFile(d / "missing/x.zip", d / "Tmp/a.csv");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // rfind with position 0 can match only at the start, so this tests the prefix; the rest of the
    // message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Ошибка архивации : ", 0), 0u) << e.what();
  }
  // One check after the loop covers every failing list, since all of them were aimed at this
  // archive.
  EXPECT_EQ(test::ReadFile(archive), "old");
  EXPECT_EQ(Listing(d / "out"), std::vector<std::string>{"x.zip"});
}

// The old pack.zip lies in the tree being packed and matches the mask, yet must not become an
// entry of its own replacement.
TEST_F(ZipTest, ArchiveInsideThePackedFolder) {
  const std::string archive = d / "Tmp/sub/deep/pack.zip";
  test::WriteFile(archive, "old");
  ZipFolder(archive, d / "Tmp/sub", false, "*.*");
  EXPECT_EQ(Names(archive), "c.csv deep/d.dbf");
  EXPECT_EQ(Listing(d / "Tmp/sub/deep"), (std::vector<std::string>{"d.dbf", "pack.zip"}));
}

TEST_F(ZipTest, CyrillicNamesAndCompression) {
  test::WriteFile(d / "Tmp/Прайс аптеки.csv", "content of Прайс аптеки.csv");
  std::string big;
  // A line is 44 bytes in UTF-8, the 11 Cyrillic letters taking two each, so the file has 880000
  // bytes.
  for (int i = 0; i < 20000; ++i) big += "4601234567890;Парацетамол;12,50\r\n";
  test::WriteFile(d / "Tmp/big.txt", big);
  const std::string archive = d / "out/ru.zip";
  ZipList(archive, {{d / "Tmp/Прайс аптеки.csv", 0, false, ""}, {d / "Tmp/big.txt", 0, false, ""}});
  const std::string seen = Inspect(archive);
  // Only the first line is compared: big.txt does not begin with "content of", so its last column
  // would be False.
  EXPECT_EQ(seen.substr(0, seen.find('\n')), "Прайс аптеки.csv True True True");
  std::string out;
  EXPECT_EQ(test::RunCommand("unzip -tq " + archive, &out), 0) << out;
  struct stat st{};
  ASSERT_EQ(stat(archive.c_str(), &st), 0);
  // The whole archive, headers and the other entry included, must stay under 880000 / 50 = 17600
  // bytes, which stored data could not.
  EXPECT_LT(st.st_size, static_cast<off_t>(big.size() / 50));
}
