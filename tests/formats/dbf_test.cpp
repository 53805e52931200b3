/*
 * Writes small dBASE tables with TDbfTable into temporary folders and checks them by their bytes,
 * by the errors raised and through outside readers. The usual sequence is CreateTable, then
 * Append, SetField and Post for a record, then Close, and only then is the file read. A record is
 * kept once Post or the next Append completes it; one still open at Close is dropped. Field list,
 * size constants and the offsets used in the tests describe one layout and must change together.
 */
#include "formats/dbf.h"

#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/error.h"
#include "support/test_support.h"

using namespace qen;

namespace {

// The kind of table the per-department exports write.
std::vector<TDbfField> Fields() {
  return {{"NAME", 'C', 10, 0}, {"PRICE", 'N', 13, 2}, {"CODE", 'N', 6, 0}, {"VALID", 'D', 8, 0}};
}
// 161 bytes: the 32-byte file header, a 32-byte descriptor for each of the four fields, and the
// 0x0D that ends the descriptors.
constexpr size_t kHeader = 32 + 32 * 4 + 1;
// 38 bytes: the deletion flag, blank in a live record, then the four field widths without
// separators.
constexpr size_t kRecord = 1 + 10 + 13 + 6 + 8;

// Little-endian, so the loop starts at the highest byte. The cast keeps a byte of 0x80 or more
// from being sign-extended; the caller must make sure that at + 3 is inside the string.
uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
  return v;
}
// The header length shows why the casts are needed: 161 is stored as A1 00, and A1 taken as a
// signed char would be negative.
uint32_t U16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

std::string Record(const std::string& file, size_t i) { return file.substr(kHeader + i * kRecord, kRecord); }

bool HavePythonDbf() { return test::RunCommand("/usr/bin/python3 -c 'import dbfread'") == 0; }

}  // namespace

TEST(Dbf, HeaderAndDescriptorsByteForByte) {
  test::TempDir d;
  const test::RunClock clock;
  TDbfTable t("ExpTest", Fields());
  t.CreateTable(d / "t.dbf");
  for (int i = 0; i < 2; ++i) {
    t.Append();
    t.SetField("code", Value::Int(i));
    t.Post();
  }
  t.Close();
  const std::string f = test::ReadFile(d / "t.dbf");

  // 161 + 2 * 38 + 1 = 238, the last byte being the 0x1A end mark. Fatal on mismatch, because the
  // checks below index the file at fixed places.
  ASSERT_EQ(f.size(), kHeader + 2 * kRecord + 1);
  EXPECT_EQ(f[0], '\x03');
  char stamp[16];  // the date of the last update, as yyyymmdd
  // The year is one byte counted from 1900, so 2027 is stored as 127; from 2028 on it needs the
  // unsigned cast. Month and day stay below 128.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", static_cast<unsigned char>(f[1]) + 1900, f[2], f[3]);
  EXPECT_EQ(stamp, clock.Either("yyyymmdd", stamp));
  EXPECT_EQ(U32(f, 4), 2u);
  EXPECT_EQ(U16(f, 8), kHeader);
  EXPECT_EQ(U16(f, 10), kRecord);
  // This range includes byte 29, where dBASE files may name their code page. It is zero here, so a
  // reader has to be told the encoding.
  EXPECT_EQ(f.substr(12, 20), std::string(20, '\0'));
  const struct { const char* name; char type; int length, decimals; } expected[] = {
      {"NAME", 'C', 10, 0}, {"PRICE", 'N', 13, 2}, {"CODE", 'N', 6, 0}, {"VALID", 'D', 8, 0}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    std::string desc = f.substr(32 + 32 * i, 32);
    std::string name(expected[i].name);
    EXPECT_EQ(desc.substr(0, 11), name + std::string(11 - name.size(), '\0'));
    EXPECT_EQ(desc[11], expected[i].type);
    EXPECT_EQ(desc.substr(12, 4), std::string(4, '\0'));
    EXPECT_EQ(desc[16], expected[i].length);
    EXPECT_EQ(desc[17], expected[i].decimals);
    EXPECT_EQ(desc.substr(18), std::string(14, '\0'));
  }
  EXPECT_EQ(f[kHeader - 1], '\x0D');
  // Only CODE was set. The other fields stay blank instead of showing zeros, and the number is
  // aligned right.
  EXPECT_EQ(Record(f, 1), " " + std::string(10 + 13, ' ') + "     1" + std::string(8, ' '));
  EXPECT_EQ(f.back(), '\x1A');
}

// Each case goes into a record of its own, so record i answers for case i. Numbers are rounded
// half away from zero to the field's decimals: in CODE 2.5 becomes 3 and -2.5 becomes -3. Text too
// long for NAME is cut, here from twelve characters to ten.
TEST(Dbf, ValuesAsWritten) {
  const DateTime jan5 = DateTime::FromDate(2027, 1, 5);
  const struct {
    const char* field;
    Value value;
    std::string bytes;
  } cases[] = {
      {"PRICE", Value::Float(123.456), "       123.46"},
      {"PRICE", Value::Dec(123455, 3), "       123.46"},  // exact half, away from zero
      {"PRICE", Value::Dec(-5, 1), "        -0.50"},
      {"PRICE", Value::Int(7), "         7.00"},
      {"PRICE", Value::Text("12,5"), "        12.50"},
      {"PRICE", Value::Text(" 3.14159 "), "         3.14"},
      {"PRICE", Value::Null(), std::string(13, ' ')},
      {"CODE", Value::Float(2.5), "     3"},
      {"CODE", Value::Dec(-25, 1), "    -3"},
      {"CODE", Value::Text("007"), "     7"},
      {"NAME", Value::Text("Аспирин Упса"), Utf8ToCp866("Аспирин Уп")},
      {"NAME", Value::Float(2.5), "2,5       "},
      {"NAME", Value::Date(DateTime::FromDate(2026, 3, 1)), "01.03.2026"},
      {"NAME", Value::Null(), std::string(10, ' ')},
      {"VALID", Value::Date(jan5), "20270105"},
      {"VALID", Value::Timestamp(DateTime{2027, 1, 5, 13, 45, 0, 0}), "20270105"},
      {"VALID", Value::Text("05.01.2027"), "20270105"},
      {"VALID", Value::Null(), std::string(8, ' ')},
  };
  const size_t offset[] = {1, 11, 24, 30};  // NAME, PRICE, CODE, VALID
  test::TempDir d;
  TDbfTable t("ExpTest", Fields());
  t.CreateTable(d / "t.dbf");
  for (const auto& c : cases) {
    t.Append();
    try {
      t.SetField(c.field, c.value);
    } catch (const Error& e) {
      // The failure is noted but the loop goes on to Post, which keeps later records in step with
      // their cases.
      ADD_FAILURE() << c.field << " " << c.value.AsText() << ": " << e.what();
    }
    t.Post();
  }
  t.Close();
  const std::string f = test::ReadFile(d / "t.dbf");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    int index = t.FieldIndex(c.field);
    EXPECT_EQ(Record(f, i).substr(offset[index], c.bytes.size()), c.bytes) << c.field << " " << c.value.AsText();
  }
}

// The constructor's third argument chooses the code page, 866 for true and 1251 for false. The
// expected bytes are spelled out so that the check does not lean on the converters in
// core/codepage.h.
TEST(Dbf, CodePageOfTextFields) {
  test::TempDir d;
  for (bool oem : {true, false}) {
    TDbfTable t("ExpTest", Fields(), oem);
    const std::string file = d / (oem ? "oem.dbf" : "ansi.dbf");
    t.CreateTable(file);
    t.Append();
    t.SetField("NAME", Value::Text("Анальгин"));
    t.Post();
    t.Close();
    std::string expected = oem ? "\x80\xAD\xA0\xAB\xEC\xA3\xA8\xAD" : "\xC0\xED\xE0\xEB\xFC\xE3\xE8\xED";
    EXPECT_EQ(Record(test::ReadFile(file), 0).substr(1, 10), expected + "  ") << (oem ? "866" : "1251");
  }
}

// All cases aim at one open record, so the test also shows that a failed SetField leaves it
// usable: the two calls after the loop still succeed. Unlike text, a number that does not fit is
// refused rather than cut.
TEST(Dbf, ConversionErrors) {
  test::TempDir d;
  TDbfTable t("ExpAptekaMos", {{"PRICE", 'N', 8, 2}, {"CODE", 'N', 6, 0}});
  t.CreateTable(d / "7.dbf");
  t.Append();
  const struct {
    const char* field;
    Value value;
    std::string message;
  } cases[] = {
      {"NOSUCH", Value::Int(1), "ExpAptekaMos: Field 'NOSUCH' not found"},
      {"CODE", Value::Text(""), "'' is not a valid floating point value"},
      {"CODE", Value::Text("46001234x"), "'46001234x' is not a valid floating point value"},
      {"PRICE", Value::Float(1234567.5), "Значение 1234567.50 не помещается в поле PRICE N(8,2) таблицы 7.dbf"},
      // Rounding adds a digit: 99999.995 becomes 100000.00, nine characters.
      {"PRICE", Value::Dec(99999995, 3), "Значение 100000.00 не помещается в поле PRICE N(8,2) таблицы 7.dbf"},
      {"CODE", Value::Int(-100000), "Значение -100000 не помещается в поле CODE N(6,0) таблицы 7.dbf"},
  };
  for (const auto& c : cases) {
    try {
      t.SetField(c.field, c.value);
      ADD_FAILURE() << "no error for " << c.field << " " << c.value.AsText();
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_NO_THROW(t.SetField("PRICE", Value::Dec(9999999, 2)));  // 99999.99 fills the field exactly
  EXPECT_NO_THROW(t.SetField("code", Value::Int(-99999)));
}

// The order of calls is part of the test. After each refused definition, and after a CreateTable
// that fails on a missing folder, the same object must still accept the next valid call.
TEST(Dbf, DefinitionAndStateErrors) {
  test::TempDir d;
  TDbfTable t("ExpTest");
  EXPECT_THROW(t.AddField("VERYLONGNAME", 'C', 10), Error);
  EXPECT_THROW(t.AddField("MEMO", 'M', 10), Error);
  // Three decimals need at least five characters, as in 0.125, so a width of 4 cannot hold them.
  EXPECT_THROW(t.AddField("PRICE", 'N', 4, 3), Error);
  t.AddField("NAME", 'C', 10);
  EXPECT_THROW(t.AddField("name", 'C', 5), Error);  // the same name again
  EXPECT_THROW(t.Append(), Error);                  // not created yet
  EXPECT_THROW(t.CreateTable(d / "no/such/folder/t.dbf"), Error);
  t.CreateTable(d / "t.dbf");
  EXPECT_THROW(t.SetField("NAME", Value::Text("x")), Error);  // no Append
}

// Whatever happens, the file left behind is a complete table holding the
// records posted so far: a record whose filling failed is not among them.
TEST(Dbf, ClosedOnEveryPath) {
  test::TempDir d;
  const std::string file = d / "t.dbf";
  test::WriteFile(file, std::string(5000, 'x'));  // an older file is replaced
  try {
    TDbfTable t("ExpTest", Fields());
    t.CreateTable(file);
    t.Append();
    t.SetField("CODE", Value::Int(1));
    t.Post();
    t.Append();
    t.SetField("CODE", Value::Int(2));
    // Throws, and leaving the block destroys the table, which completes the file without a call to
    // Close. The second record is still open then, so its CODE of 2 is lost with it.
    t.SetField("PRICE", Value::Text("n/a"));
    FAIL() << "no error";
  } catch (const Error&) {
  }
  std::string f = test::ReadFile(file);
  EXPECT_EQ(U32(f, 4), 1u);
  ASSERT_EQ(f.size(), kHeader + kRecord + 1);
  EXPECT_EQ(Record(f, 0).substr(24, 6), "     1");
  EXPECT_EQ(f.back(), '\x1A');
}

TEST(Dbf, ManyRecordsStreamThrough) {
  test::TempDir d;
  TDbfTable t("ExpTest", Fields());
  t.CreateTable(d / "t.dbf");
  const int n = 60000;  // well beyond one write buffer
  for (int i = 0; i < n; ++i) {
    t.Append();  // the previous record is posted by Append
    t.SetField(2, Value::Int(i % 1000));
  }
  t.Close();  // the last one, never posted, is dropped
  std::string f = test::ReadFile(d / "t.dbf");
  EXPECT_EQ(t.RecordCount(), static_cast<uint32_t>(n - 1));
  EXPECT_EQ(U32(f, 4), static_cast<uint32_t>(n - 1));
  ASSERT_EQ(f.size(), kHeader + (n - 1) * kRecord + 1);
  // 59999 records remain, the last at index 59998, and 59998 % 1000 = 998.
  EXPECT_EQ(Record(f, n - 2).substr(24, 6), "   998");
}

// Two readers that know nothing of this code read back what was written.
TEST(Dbf, IndependentReadersAgree) {
  test::TempDir d;
  for (bool oem : {true, false}) {
    TDbfTable t("ExpTest", Fields(), oem);
    t.CreateTable(d / (oem ? "oem.dbf" : "ansi.dbf"));
    t.Append();
    t.SetField("NAME", Value::Text("Анальгин таблетки"));
    t.SetField("PRICE", Value::Dec(123456, 3));
    t.SetField("CODE", Value::Int(-42));
    t.SetField("VALID", Value::Date(DateTime::FromDate(2027, 1, 5)));
    t.Post();
    t.Append();
    t.SetField("NAME", Value::Text("Ёж"));
    t.Post();
    t.Close();
  }

  if (HavePythonDbf()) {
    const std::string script = d / "read.py";
    test::WriteFile(script,
                    "import sys, dbfread\n"
                    "t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2])\n"
                    "print(len(t), [(f.name, f.type, f.length, f.decimal_count) for f in t.fields])\n"
                    "for r in t: print(repr(list(r.values())))\n");
    for (auto [file, encoding] : {std::pair{"oem.dbf", "cp866"}, std::pair{"ansi.dbf", "cp1251"}}) {
      std::string out;
      ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + script + " " + (d / file) + " " + encoding, &out), 0) << out;
      EXPECT_EQ(out,
                "2 [('NAME', 'C', 10, 0), ('PRICE', 'N', 13, 2), ('CODE', 'N', 6, 0), ('VALID', 'D', 8, 0)]\n"
                "['Анальгин т', 123.46, -42, datetime.date(2027, 1, 5)]\n"
                "['Ёж', None, None, None]\n")
          << file;
    }
  } else {
    // A missing reader counts as a failure, not a skip, so the comparison cannot drop out
    // unnoticed.
    ADD_FAILURE() << "python3-dbfread is not installed";
  }

  std::string out;
  // Only the 866 table goes through ogrinfo, with its encoding given on the command line.
  ASSERT_EQ(test::RunCommand("ogrinfo -ro -al --config SHAPE_ENCODING CP866 " + (d / "oem.dbf"), &out), 0) << out;
  for (const char* line : {"Feature Count: 2", "PRICE: Real (13.2)", "NAME (String) = Анальгин т",
                           "PRICE (Real) = 123.46", "CODE (Integer) = -42", "VALID (Date) = 2027/01/05",
                           "NAME (String) = Ёж"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}
