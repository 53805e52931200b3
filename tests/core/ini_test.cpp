#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/codepage.h"
#include "core/error.h"
#include "core/ini.h"
#include "support/test_support.h"

using namespace qen;
using qen::test::TestInstall;

TEST(IniFile, ProfileSemantics) {
  TestInstall inst;
  inst.WriteAnsi("a.ini",
                 "; comment\n[Param]\nUserName = \"Иван Петров\" \nPort=70000\nbad=x1\n"
                 "[AM_CLIENTS]\n101=1,2\n 102 = 3 \n[Пустая]\n");
  IniFile ini(inst.dir() + "a.ini");
  EXPECT_EQ(ini.ReadString("PARAM", "username", "d"), "Иван Петров");
  EXPECT_EQ(ini.ReadString("param", "missing", "d"), "d");
  EXPECT_EQ(ini.ReadInteger("Param", "Port", 21), 70000);
  EXPECT_EQ(ini.ReadInteger("Param", "bad", 21), 21);
  EXPECT_EQ(ini.ReadSection("am_clients"), (std::vector<std::string>{"101", "102"}));
  EXPECT_EQ(ini.ReadSectionValues("AM_Clients"), (std::vector<std::string>{"101=1,2", "102=3"}));
  EXPECT_TRUE(ini.SectionExists("пустая"));
  EXPECT_TRUE(ini.ReadSection("Нет").empty());
}

TEST(IniFile, WriteThroughKeepsTheRestOfTheFile) {
  TestInstall inst;
  const std::string original =
      "; настройки аптеки\n[PARAM]\nUSERNAME=U\n\n[Результат]\nAMOUTDT=1\n; note\n\n[Other]\nk=v\n";
  inst.WriteAnsi("s.ini", original);
  IniFile ini(inst.dir() + "s.ini");
  ini.WriteString("результат", "AMOUTDT", "05.03.2024 9:07:33");
  ini.WriteString("Результат", "AMOUTSTATUS", "Выполнено");
  ini.WriteString("New", "x", "1");
  const std::string expected =
      "; настройки аптеки\r\n[PARAM]\r\nUSERNAME=U\r\n\r\n[Результат]\r\nAMOUTDT=05.03.2024 9:07:33\r\n; note\r\n"
      "AMOUTSTATUS=Выполнено\r\n\r\n[Other]\r\nk=v\r\n\r\n[New]\r\nx=1\r\n";
  EXPECT_EQ(test::ReadAnsiFile(inst.dir() + "s.ini"), expected);
  EXPECT_EQ(IniFile(inst.dir() + "s.ini").ReadString("РЕЗУЛЬТАТ", "amoutstatus", ""), "Выполнено");

  // The settings hold passwords: a file readable by its owner and group only
  // stays so when a run writes its result, whatever the umask.
  ASSERT_EQ(chmod((inst.dir() + "s.ini").c_str(), 0640), 0);
  const mode_t umask_before = umask(022);
  ini.WriteString("Результат", "AMOUTSTATUS", "Ошибка");
  umask(umask_before);
  struct stat st {};
  ASSERT_EQ(stat((inst.dir() + "s.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IniReader, LooksBesideTheExecutableAndReportsAMissingFile) {
  TestInstall inst;
  inst.WriteAnsi("QenDB.ini", "[Db]\nPath= /data/qen.fdb \nPort=abc\nEmpty=\n[]\nnoname=1\n");
  EXPECT_EQ(TIniReader::ReadString("QenDB.ini", "Db", "Path", ""), "/data/qen.fdb");
  EXPECT_EQ(TIniReader::ReadString("Nope.ini", "Db", "Path", "def"), "def");

  TIniReader r("QenDB.ini");
  r.DefSection = "Db";
  EXPECT_EQ(r.ReadStr("Path", ""), "/data/qen.fdb");
  TIniReader none("QenDB.ini");
  EXPECT_EQ(none.ReadStr("noname", "-"), "1");  // empty section and empty default section
  EXPECT_THROW(TIniReader("Missing.ini"), Error);
}

// A file is read in the encoding it is in and written back in it: Cyrillic
// keys of a UTF-8 file saved by a Linux editor are found, the byte-order
// mark stays where it was, and a Windows-1251 file (or one of ASCII only,
// as the program always took it) keeps every byte it had.
TEST(IniFile, ReadAndWrittenInTheEncodingOfTheFile) {
  const std::string text = "; аптека\r\n[2Gis]\r\nВКЛ=НЕТ\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    IniEncoding encoding;
    const char* read;       // [2Gis] ВКЛ
    std::string written;    // the file after writing [Результат] AMOUTSTATUS
  };
  const std::string added = "\r\n[Результат]\r\nAMOUTSTATUS=Выполнено\r\n";
  const std::string ascii = "[PARAM]\r\nUSERNAME=U\r\n";
  const Case cases[] = {
      {"UTF-8 without a mark", text, IniEncoding::kUtf8, "НЕТ", text + added},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + text, IniEncoding::kUtf8Bom, "НЕТ", "\xEF\xBB\xBF" + text + added},
      {"Windows-1251", Utf8ToCp1251(text), IniEncoding::kCp1251, "НЕТ", Utf8ToCp1251(text + added)},
      {"ASCII only", ascii, IniEncoding::kCp1251, "", Utf8ToCp1251(ascii + added)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::WriteFile(dir / "s.ini", c.bytes);
    IniFile ini(dir / "s.ini");
    EXPECT_EQ(ini.encoding(), c.encoding);
    EXPECT_EQ(ini.ReadString("2gis", "вкл", ""), c.read);
    ini.WriteString("Результат", "AMOUTSTATUS", "Выполнено");
    EXPECT_EQ(test::ReadFile(dir / "s.ini"), c.written);
    EXPECT_EQ(IniFile(dir / "s.ini").ReadString("РЕЗУЛЬТАТ", "amoutstatus", ""), "Выполнено");
  }
}

// Lines of both encodings in one file cannot be read either way without
// losing keys: an error that names the first line out of step. ASCII lines
// belong to both and mean nothing here.
TEST(IniFile, AFileInTwoEncodingsIsAnErrorNamingTheLine) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* names;
  };
  const Case cases[] = {
      {"Windows-1251 results after UTF-8 settings",
       "[PARAM]\r\n[2Gis]\r\nВКЛ=НЕТ\r\n" + Utf8ToCp1251("[Результат]\r\n"), "строка 3 в UTF-8, строка 4 в Windows-1251"},
      {"UTF-8 line in a Windows-1251 file", Utf8ToCp1251("; аптека\r\n[PARAM]\r\n") + "; заметка\r\n",
       "строка 3 в UTF-8, строка 1 в Windows-1251"},
      {"byte-order mark, then Windows-1251", "\xEF\xBB\xBF[PARAM]\r\n" + Utf8ToCp1251("ВКЛ=НЕТ\r\n"),
       "(BOM) строка 2 не в кодировке UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::WriteFile(dir / "s.ini", c.bytes);
    try {
      IniFile ini(dir / "s.ini");
      ADD_FAILURE() << "read without an error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(dir / "s.ini"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
}
