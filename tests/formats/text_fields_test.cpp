// What a value may hold inside a field of a delimited or sectioned text.
#include <gtest/gtest.h>

#include "core/value.h"
#include "formats/text_fields.h"

using namespace qen;

TEST(TextFields, ValuesStayOneFieldOfOneRecord) {
  const std::string nul_esc = std::string("a") + '\0' + "b\x1B[0m";
  struct Case {
    char separator;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      // Without those characters a text is written as it is, Cyrillic and quotes included.
      {';', "Витамин \"C\" драже №50, 0,1% | #", "Витамин \"C\" драже №50, 0,1% | #"},
      {';', "Нурофен; детский\r\nсусп.\t100мл", "Нурофен, детский  сусп. 100мл"},
      {',', "Капли 0,1%; 10мл", "Капли 0;1%; 10мл"},
      {'\t', "a\tb|c", "a b|c"},
      {'|', "a|b;c\n", "a b;c "},
      {'#', "Скидка ## 5%", "Скидка    5%"},
      {';', nul_esc, "a b [0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextFields(c.separator).Text(c.text), c.expected) << c.text;

  // Between quotes the separator is safe; a quote is doubled.
  EXPECT_EQ(TextFields::Quoted("ОАО \"Т,Х\"\r\n"), "ОАО \"\"Т,Х\"\"  ");
  // Only text values are cleaned; the layout's first character names the format.
  EXPECT_EQ(TextFields::JoinedBy("; ").Of(Value::Text("a; b")), "a, b");
  EXPECT_EQ(TextFields(',').Of(Value::Dec(125, 1)), "12,5");
}
