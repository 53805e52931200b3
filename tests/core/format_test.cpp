/*
 * Checks how numbers and dates turn into text and back, with a decimal comma in the output. The
 * pattern functions serve a given layout, while AsText of a Value picks the layout from its kind.
 * Rounding differs between them and RoundHalfEven, so the cases sit on exact halves and on values
 * that binary floating point cannot hold.
 */
#include <gtest/gtest.h>

#include "core/format.h"
#include "core/value.h"

using namespace qen;

TEST(NumberPattern, RoundsHalfAwayFromZeroAfterFifteenDigits) {
  struct Case { const char* pattern; double value; const char* text; };
  const Case cases[] = {
      {"#0.00", 2.675, "2,68"},   // binary 2.67499999... taken to 15 digits first
      {"#0.00", 0.125, "0,13"},
      {"#0.00", 12.5, "12,50"},
      {"#0.00", 99.5, "99,50"},
      {"#0.00", 123.4, "123,40"},
      {"#0.00", 0, "0,00"},
      {"#0.00", -1.005, "-1,01"},
      {"#0", 2.5, "3"},
      {"#0", 3.5, "4"},
      {"#0", 0.4, "0"},
      {"#0", 1234567.5, "1234568"},
      {"#0.0000", 1.23456789, "1,2346"},
      {"#0.0000", 0.00005, "0,0001"},
      {"0.000", 7, "7,000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern << " " << c.value;
}

TEST(NumberPattern, ExactDecimalsFormatWithoutBinaryDetour) {
  // Fixed holds an unscaled integer and a count of decimals: 2675 with 3 is 2.675 and gives 2,68,
  // while -25 with 1 is -2.5 and goes away from zero to -3.
  EXPECT_EQ(FormatFixed("#0.00", Fixed{2675, 3}), "2,68");
  EXPECT_EQ(FormatFixed("#0.00", Fixed{12345, 4}), "1,23");
  EXPECT_EQ(FormatFixed("#0", Fixed{-25, 1}), "-3");
}

TEST(WholeNumbers, HalvesGoToTheEvenNeighbour) {
  // Unlike the "#0" pattern, which turns 2.5 into 3, this rounding gives 2 for 2.5 and 4 for 3.5.
  const std::pair<double, int64_t> cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.4999, 2}, {2.6, 3}, {0.5, 0}};
  for (auto [v, r] : cases) EXPECT_EQ(RoundHalfEven(v), r) << v;
}

TEST(FieldText, FixedPointKeepsUpToFourDecimalsWithoutTrailingZeros) {
  struct Case { Fixed v; const char* text; };
  // More than four decimals are rounded: 12345678 with scale 6 is 12.345678 and gives 12,3457. The
  // 18-digit case would lose its last digits if it passed through a double.
  const Case cases[] = {
      {{12340, 2}, "123,4"}, {{10000, 2}, "100"}, {{1250, 2}, "12,5"}, {{-5, 2}, "-0,05"},
      {{1234567, 4}, "123,4567"}, {{12345678, 6}, "12,3457"}, {{0, 2}, "0"},
      {{123456789012345678, 4}, "12345678901234,5678"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value::Dec(c.v.unscaled, c.v.scale).AsText(), c.text);
}

TEST(FieldText, FloatsUseFifteenSignificantDigits) {
  struct Case { double v; const char* text; };
  // Fifteen digits hide the binary error of 0.1 + 0.2. Exponent form starts at 1e15 on the large
  // side and below 0.00001 on the small side.
  const Case cases[] = {
      {2.5, "2,5"}, {3.0, "3"}, {0.1 + 0.2, "0,3"}, {1.0 / 3, "0,333333333333333"},
      {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {0.00001, "0,00001"},
      {0.000001, "1E-6"}, {-0.0000015, "-1,5E-6"}, {0, "0"}, {-12.75, "-12,75"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value::Float(c.v).AsText(), c.text) << c.v;
}

TEST(FieldText, OtherKinds) {
  EXPECT_EQ(Value::Null().AsText(), "");
  EXPECT_EQ(Value::Int(-42).AsText(), "-42");
  EXPECT_EQ(Value::Date(DateTime::FromDate(2026, 3, 1)).AsText(), "01.03.2026");
  EXPECT_EQ(Value::Timestamp(DateTime{2024, 3, 5, 9, 7, 33, 0}).AsText(), "05.03.2024 9:07:33");
  // A timestamp at midnight is shown as a bare date; otherwise the hour has no leading zero.
  EXPECT_EQ(Value::Timestamp(DateTime{2024, 3, 5, 0, 0, 0, 0}).AsText(), "05.03.2024");
  EXPECT_EQ(Value::Text("abc  ").AsText(), "abc  ");
}

TEST(DatePattern, EveryPatternInUse) {
  const DateTime t{2024, 3, 5, 9, 7, 3, 0};
  struct Case { const char* pattern; const char* text; };
  // "mm" means the month, but minutes when it follows the hours, as in "hh:mm"; "nn" is always
  // minutes. The slash comes out as the date separator, a dot, while "^" and "_" are copied as
  // they are.
  const Case cases[] = {
      {"dd.mm.yyyy", "05.03.2024"},
      {"dd.mm.yy", "05.03.24"},
      {"mm.yyyy", "03.2024"},
      {"ddmmyyyy", "05032024"},
      {"hh.nn.ss", "09.07.03"},
      {"hh:mm", "09:07"},
      {"dd.mm.yyyy hh:nn:ss", "05.03.2024 09:07:03"},
      {"hh:nn:ss dd.mm.yyyy", "09:07:03 05.03.2024"},
      {"hh.nn.ss dd.mm.yyyy", "09.07.03 05.03.2024"},
      {"dd.mm.yyyy_hh-nn", "05.03.2024_09-07"},
      {"dd_mm_yyyy__hh_nn", "05_03_2024__09_07"},
      {"hh^dd.mm.yyyy", "09^05.03.2024"},
      {"yyyy_mm", "2024_03"},
      {"dd/mm/yyyy", "05.03.2024"},
      {"d.m.yyyy h:n:s", "5.3.2024 9:7:3"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, t), c.text) << c.pattern;
  EXPECT_EQ(FormatDateTime("hh:mm", DateTime{2024, 1, 1, 9, 5, 0, 0}), "09:05");
}

TEST(TextReadings, NumbersAndDates) {
  // The integer reading does not cut to 16 bits; any narrowing happens later. Text that is not
  // wholly a number gives no value.
  EXPECT_EQ(TryStrToInt("70000"), 70000);
  EXPECT_EQ(TryStrToInt("-5"), -5);
  EXPECT_FALSE(TryStrToInt("x"));
  EXPECT_FALSE(TryStrToInt(""));
  EXPECT_FALSE(TryStrToInt("1 2"));
  EXPECT_DOUBLE_EQ(*TryStrToFloat("12,5"), 12.5);
  EXPECT_DOUBLE_EQ(*TryStrToFloat("12.5"), 12.5);
  EXPECT_FALSE(TryStrToFloat(""));
  EXPECT_EQ(*TryStrToDateTime("05.03.2024 9:07:33"), (DateTime{2024, 3, 5, 9, 7, 33, 0}));
  EXPECT_EQ(*TryStrToDateTime("05.03.2024"), DateTime::FromDate(2024, 3, 5));
  // A well-formed date that is not in the calendar gives no value and does not roll over into
  // March.
  EXPECT_FALSE(TryStrToDateTime("31.02.2024"));
  EXPECT_EQ(DateTime::FromDate(2024, 3, 3).DayOfWeek(), 1);  // a Sunday
}

TEST(TextHelpers, ReplaceAllDoesNotRescanInsertedText) {
  EXPECT_EQ(ReplaceAll("a;b;;c", ";", ","), "a,b,,c");
  // Scanning continues behind the inserted text; otherwise replacing "a" with "aa" would never
  // end.
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(ReplaceAll("@X@X", "@X", "(@X)"), "(@X)(@X)");
}
