/*
 * Checks the bytes produced by three ways of saving UTF-8 lines: the one-call SaveAnsiList and
 * SaveUtf8List, and the streaming TTextFileWriter. Each line, the last included, is expected to
 * end in CRLF, and an older file is replaced. The streaming writer must give the same bytes as
 * SaveAnsiList.
 */
#include "formats/text_writer.h"

#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/error.h"
#include "support/test_support.h"

using namespace qen;

namespace {
const std::string kBom = "\xEF\xBB\xBF";
const std::vector<std::string> kLines = {"Аспирин;12,5;01.03.2026", "α-токоферол", "", "end;"};
}  // namespace

TEST(TextWriter, AnsiAndUtf8ListBytes) {
  test::TempDir d;
  // A longer file in the way must be replaced, not overwritten in part.
  test::WriteFile(d / "a.txt", std::string(500, 'x'));
  SaveAnsiList(d / "a.txt", kLines);
  // α is not in 1251 and becomes a question mark; the empty third line still gets its CRLF.
  EXPECT_EQ(test::ReadFile(d / "a.txt"),
            Utf8ToCp1251("Аспирин;12,5;01.03.2026") + "\r\n?-" + Utf8ToCp1251("токоферол") + "\r\n\r\nend;\r\n");
  EXPECT_EQ(static_cast<unsigned char>(test::ReadFile(d / "a.txt")[0]), 0xC0);  // "А" in 1251, no BOM

  SaveUtf8List(d / "u.txt", kLines);
  EXPECT_EQ(test::ReadFile(d / "u.txt"), kBom + "Аспирин;12,5;01.03.2026\r\nα-токоферол\r\n\r\nend;\r\n");
}

TEST(TextWriter, EmptyList) {
  test::TempDir d;
  SaveAnsiList(d / "a.txt", {});
  EXPECT_EQ(test::ReadFile(d / "a.txt"), "");
  SaveUtf8List(d / "u.txt", {});
  EXPECT_EQ(test::ReadFile(d / "u.txt"), kBom);
  { TTextFileWriter w(d / "t.txt"); }
  EXPECT_TRUE(test::ReadFile(d / "t.txt").empty());
}

TEST(TextWriter, StreamingWriterReplacesFileAndConverts) {
  test::TempDir d;
  test::WriteFile(d / "t.txt", std::string(500, 'x'));
  TTextFileWriter w(d / "t.txt");
  for (const auto& line : kLines) w.WriteLine(line);
  w.Close();
  w.Close();  // a second close does nothing
  SaveAnsiList(d / "a.txt", kLines);
  EXPECT_EQ(test::ReadFile(d / "t.txt"), test::ReadFile(d / "a.txt"));
  EXPECT_EQ(w.lines_written(), kLines.size());
  // Closing ends writing but not the object: the line count can still be read, while another line
  // is refused.
  EXPECT_THROW(w.WriteLine("late"), Error);
}

TEST(TextWriter, CreationFailureNamesTheFile) {
  test::TempDir d;
  const std::string path = d / "missing/out.txt";
  try {
    // The file is opened in the constructor, so a missing folder shows up before the first
    // WriteLine.
    TTextFileWriter w(path);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Невозможно создать файл выгрузки : " + path);
  }
  EXPECT_THROW(SaveAnsiList(path, {"a"}), Error);
  EXPECT_THROW(SaveUtf8List(path, {"a"}), Error);
}

// Output larger than the write buffer arrives whole, also when the writer
// is only destroyed (an exporter's error path) instead of closed.
TEST(TextWriter, LargeOutputIsComplete) {
  test::TempDir d;
  std::vector<std::string> lines;
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    lines.push_back(std::to_string(i) + ";Парацетамол таб. 500мг №10;" + std::to_string(i % 97) + ",5");
    expected += Utf8ToCp1251(lines.back()) + "\r\n";
  }
  {
    TTextFileWriter w(d / "t.txt");
    for (const auto& line : lines) w.WriteLine(line);
  }
  SaveAnsiList(d / "a.txt", lines);
  // Guards the test itself: 200000 lines of at least 34 bytes make 6.8 million or more, well above
  // 4 MiB.
  EXPECT_GT(expected.size(), size_t{4} << 20);
  // Compared with == inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
  EXPECT_TRUE(test::ReadFile(d / "t.txt") == expected);
  EXPECT_TRUE(test::ReadFile(d / "a.txt") == expected);
}
