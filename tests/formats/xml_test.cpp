#include "formats/xml.h"

#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "support/test_support.h"

using namespace qen;

namespace {

// The price document of one target, cut down to what shows each rule.
void WritePrice(TXmlWriter& w) {
  w.Open(w.Name("ДокументПрайс"));
  w.Attribute(w.Name("Идентификатор"), "Пусто");
  w.Open(w.Name("Заголовок"));
  w.Leaf(w.Name("Логин"), "apt&co <1>");
  w.Leaf(w.Name("Серийный_Номер"), "");
  w.Close();
  w.Open(w.Name("ПрайсЛист"));
  w.Open(w.Name("ТоварнаяПозиция"));
  w.Attribute(w.Name("Код"), "A100");
  w.Attribute(w.Name("Имя"), "\"α\" & 'β'");
  w.Text("α-Токоферол 100мг");
  w.Finish();
}

const char* const kPriceText =
    "<ДокументПрайс Идентификатор=\"Пусто\">\r\n"
    "  <Заголовок>\r\n"
    "    <Логин>apt&amp;co &lt;1&gt;</Логин>\r\n"
    "    <Серийный_Номер />\r\n"
    "  </Заголовок>\r\n"
    "  <ПрайсЛист>\r\n"
    "    <ТоварнаяПозиция Код=\"A100\" Имя=\"&quot;α&quot; &amp; 'β'\">α-Токоферол 100мг</ТоварнаяПозиция>\r\n"
    "  </ПрайсЛист>\r\n"
    "</ДокументПрайс>\r\n";

// An independent parser's reading of the file: every element with its
// attributes and, for an element without children, its text.
std::string ReadBack(const test::TempDir& d, const std::string& file) {
  test::WriteFile(d / "read.py",
                  "import sys, xml.etree.ElementTree as ET\n"
                  "for e in ET.parse(sys.argv[1]).getroot().iter():\n"
                  "  print(e.tag, sorted(e.attrib.items()), repr(e.text if len(e) == 0 else ''))\n");
  std::string out;
  EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + (d / "read.py") + " " + file, &out), 0) << out;
  return out;
}

}  // namespace

TEST(Xml, Windows1251Document) {
  test::TempDir d;
  {
    TXmlWriter w(d / "price.xml", 1, "WIN1251");
    WritePrice(w);
  }
  std::string bytes = test::ReadFile(d / "price.xml");
  // Alpha and beta are not in the code page: character references.
  std::string body = ReplaceAll(ReplaceAll(kPriceText, "α", "&#945;"), "β", "&#946;");
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";
  EXPECT_EQ(bytes, declaration + Utf8ToCp1251(body));
  EXPECT_EQ(bytes.substr(declaration.size(), 3), "<\xC4\xEE");  // the root name in single bytes

  std::string out;
  EXPECT_EQ(test::RunCommand("xmllint --noout " + (d / "price.xml"), &out), 0) << out;
  EXPECT_EQ(ReadBack(d, d / "price.xml"),
            "ДокументПрайс [('Идентификатор', 'Пусто')] ''\n"
            "Заголовок [] ''\n"
            "Логин [] 'apt&co <1>'\n"
            "Серийный_Номер [] None\n"
            "ПрайсЛист [] ''\n"
            "ТоварнаяПозиция [('Имя', '\"α\" & \\'β\\''), ('Код', 'A100')] 'α-Токоферол 100мг'\n");
}

TEST(Xml, EncodingArgument) {
  const struct {
    const char* argument;
    bool win1251;
  } cases[] = {{"WIN1251", true}, {"win1251", false}, {"", false}, {"UTF-8", false}, {"WIN1251 ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    TXmlWriter w(1, c.argument);
    EXPECT_EQ(w.IsWin1251(), c.win1251);
    if (c.win1251) continue;
    WritePrice(w);
    // UTF-8 without byte-order mark; every character as it is.
    EXPECT_EQ(w.Bytes(), std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n") + kPriceText);
  }
  test::TempDir d;
  {
    TXmlWriter w(d / "u.xml", 1, "utf-8");
    WritePrice(w);
  }
  EXPECT_EQ(test::ReadFile(d / "u.xml"), std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n") + kPriceText);
  std::string out;
  EXPECT_EQ(test::RunCommand("xmllint --noout " + (d / "u.xml"), &out), 0) << out;
}

TEST(Xml, CompactLayoutAndAwkwardValues) {
  test::TempDir d;
  {
    TXmlWriter w(d / "s.xml", 0, "WIN1251");
    w.Open(w.Name("STOCK"));
    w.Attribute(w.Name("STOCK_DATE"), "01.03.2026 9:05:00");
    w.Open(w.Name("ST"));
    w.Attribute(w.Name("MED_NAME"), "Line1\r\nLine2\tTab \x01 😀");
    w.Attribute(w.Name("IID"), "");
    w.Text("x\r\ny");
    w.Finish();
  }
  std::string bytes = test::ReadFile(d / "s.xml");
  EXPECT_EQ(bytes,
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
            "<STOCK STOCK_DATE=\"01.03.2026 9:05:00\">"
            "<ST MED_NAME=\"Line1&#13;&#10;Line2&#09;Tab  &#128512;\" IID=\"\">x\ny</ST></STOCK>");
  std::string out;
  EXPECT_EQ(test::RunCommand("xmllint --noout " + (d / "s.xml"), &out), 0) << out;
  EXPECT_EQ(ReadBack(d, d / "s.xml"),
            "STOCK [('STOCK_DATE', '01.03.2026 9:05:00')] ''\n"
            "ST [('IID', ''), ('MED_NAME', 'Line1\\r\\nLine2\\tTab  😀')] 'x\\ny'\n");
}

TEST(Xml, NamesThatCannotBeWritten) {
  TXmlWriter win(1, "WIN1251");
  EXPECT_THROW(win.Name("Имя α"), Error);
  EXPECT_THROW(win.Name("Имяα"), Error);  // no reference can stand in a name
  EXPECT_THROW(win.Name("1st"), Error);
  EXPECT_THROW(win.Name("a<b"), Error);
  TXmlWriter utf(1, "utf-8");
  EXPECT_NO_THROW(utf.Name("Имяα"));

  test::TempDir d;
  EXPECT_THROW(TXmlWriter(d / "missing/x.xml", 1, "WIN1251"), Error);
}

// A long document goes to its file while it is written, and a real parser
// accepts it and finds every row, the ones with characters outside the code
// page (written as references) included.
TEST(Xml, LongDocumentIsWrittenAsItGoes) {
  test::TempDir d;
  const std::string path = d / "long.xml";
  const int rows = 100000;
  {
    TXmlWriter w(path, 1, "WIN1251");
    // ASCII names: the XPath of xmllint takes no others.
    const TXmlName item = w.Name("Item"), code = w.Name("Code"), name = w.Name("Name");
    w.Open(w.Name("Price"));
    for (int i = 1; i <= rows; ++i) {
      w.Open(item);
      w.Attribute(code, std::to_string(i));
      w.Leaf(name, "Аспирин №" + std::to_string(i) + (i % 4 == 0 ? " α&β <😀>" : " «С»"));
      w.Close();
      if (i == rows / 2) {
        EXPECT_GT(test::ReadFile(path).size(), 1000000u);  // already on disk
        EXPECT_LT(w.Bytes().size(), 100000u);              // only a buffer in memory
      }
    }
    w.Finish();
  }
  const std::string bytes = test::ReadFile(path);
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<Price>\r\n", 0), 0u);
  EXPECT_NE(bytes.find(Utf8ToCp1251("    <Name>Аспирин №4 &#945;&amp;&#946; &lt;&#128512;&gt;</Name>\r\n")),
            std::string::npos);

  const struct {
    const char* xpath;
    std::string count;
  } cases[] = {
      {"count(/Price/Item[@Code])", std::to_string(rows)},
      {"count(//Name[contains(., 'α&β <😀>')])", std::to_string(rows / 4)},
      {"count(//Name[contains(., '«С»')])", std::to_string(rows - rows / 4)},
      {"string(/Price/Item[last()]/@Code)", std::to_string(rows)},
  };
  std::string out;
  ASSERT_EQ(test::RunCommand("xmllint --noout " + path, &out), 0) << out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xpath);
    // The expression travels in a file, clear of the shell's quoting.
    test::WriteFile(d / "xpath", c.xpath);
    EXPECT_EQ(test::RunCommand("xmllint --xpath \"$(cat " + (d / "xpath") + ")\" " + path, &out), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out, c.count);
  }
}

// Elements are written in call order; misuse is a programming error, and a
// document dropped unfinished leaves no file behind.
TEST(Xml, WriterOrderAndUnfinishedFile) {
  test::TempDir d;
  TXmlWriter w(d / "w.xml", 0, "utf-8");
  const TXmlName a = w.Name("a"), b = w.Name("b");
  w.Open(a);
  w.Text("t");
  EXPECT_THROW(w.Open(b), std::logic_error);  // text and children together
  EXPECT_THROW(w.Attribute(b, "v"), std::logic_error);
  EXPECT_THROW(w.Name("1b"), Error);
  {
    TXmlWriter dropped(d / "dropped.xml", 1, "WIN1251");
    dropped.Open(a);
    EXPECT_TRUE(FileExists(d / "dropped.xml"));
  }
  EXPECT_FALSE(FileExists(d / "dropped.xml"));
}
