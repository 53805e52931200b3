/*
 * Checks the conversions between UTF-8 and the single-byte Russian code pages, with letter case
 * for Cyrillic; a character the code page lacks becomes one question mark.
 */
#include <gtest/gtest.h>

#include "core/codepage.h"

using namespace qen;

TEST(CodePage, Cp1251RoundTripAndUnmappable) {
  const std::string text = "Аспирин №5 «ёлка»";
  std::string bytes = Utf8ToCp1251(text);
  // One byte per character, so the byte count equals the number of decoded code points.
  EXPECT_EQ(bytes.size(), Utf8Decode(text).size());
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xC0);  // А
  EXPECT_EQ(Cp1251ToUtf8(bytes), text);
  EXPECT_EQ(Utf8ToCp1251("β-блокатор"), "?-" + Utf8ToCp1251("блокатор"));
  EXPECT_FALSE(FitsCp1251("αβ"));
  EXPECT_TRUE(FitsCp1251(text));
}

TEST(CodePage, OemGoesThroughAnsi) {
  std::string oem = Utf8ToCp866("Аб");
  ASSERT_EQ(oem.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(oem[0]), 0x80);  // А in 866
  EXPECT_EQ(static_cast<unsigned char>(oem[1]), 0xA1);  // б in 866
  EXPECT_EQ(Utf8ToCp866("α"), "?");
}

// Ё lies outside the contiguous А to Я range, hence its own example.
TEST(CodePage, CaseOfCyrillic) {
  EXPECT_EQ(Utf8Upper("да"), "ДА");
  EXPECT_EQ(Utf8Upper("ёж Abc"), "ЁЖ ABC");
  EXPECT_EQ(Utf8Lower("ПРИВЕТ"), "привет");
  EXPECT_TRUE(SameTextI("Результат", "РЕЗУЛЬТАТ"));
}
