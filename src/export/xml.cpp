#include "export/xml.h"

#include "core/codepage.h"
#include "core/error.h"
#include "core/format.h"
#include "core/mixfunc.h"

namespace qen {
namespace {

// Collects pugixml's output in memory.
class StringWriter : public pugi::xml_writer {
 public:
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t SequenceLength(unsigned char lead, size_t left) {
  size_t n = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return n <= left ? n : 1;
}

// UTF-8 output of pugixml in Windows-1251. Names were checked to fit, so a
// character outside the code page can only stand in text or in an attribute
// value, where a numeric character reference means the same character.
std::string ToCp1251WithReferences(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t run = 0;  // start of the characters not yet converted
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) { ++i; continue; }
    size_t n = SequenceLength(c, utf8.size() - i);
    std::string_view ch = utf8.substr(i, n);
    if (!FitsCp1251(ch)) {
      out += Utf8ToCp1251(utf8.substr(run, i - run));
      std::u32string cp = Utf8Decode(ch);
      out += "&#" + std::to_string(static_cast<uint32_t>(cp.empty() ? 0xFFFD : cp[0])) + ";";
      run = i + n;
    }
    i += n;
  }
  out += Utf8ToCp1251(utf8.substr(run));
  return out;
}

// Characters XML 1.0 cannot hold at all (controls other than tab, LF, CR)
// are dropped.
std::string XmlChars(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

TXmlDocument::TXmlDocument(std::string_view root_name, int format, std::string_view encoding)
    : format_(format), win1251_(encoding == "WIN1251") {
  CheckName(root_name);
  pugi::xml_node decl = doc_.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = win1251_ ? "windows-1251" : "utf-8";
  root_ = doc_.append_child(std::string(root_name).c_str());
}

// Names go into the markup as they are, so they must be names XML accepts
// and, in a windows-1251 document, must fit the code page.
void TXmlDocument::CheckName(std::string_view name) const {
  bool ok = !name.empty() && name.find_first_of(" \t\r\n<>&\"'=/?!;,") == std::string_view::npos &&
            !(name[0] >= '0' && name[0] <= '9') && name[0] != '-' && name[0] != '.';
  if (ok && win1251_) ok = FitsCp1251(name);
  if (!ok) throw Error("Недопустимое имя в документе XML : " + std::string(name));
}

TXmlElement TXmlDocument::AddChild(TXmlElement el, std::string_view name) {
  CheckName(name);
  return el.append_child(std::string(name).c_str());
}

void TXmlDocument::AddAttribute(TXmlElement el, std::string_view name, std::string_view value) {
  CheckName(name);
  // pugixml writes tab, CR and LF of an attribute value as references.
  el.append_attribute(std::string(name).c_str()) = XmlChars(value).c_str();
}

void TXmlDocument::SetText(TXmlElement el, std::string_view value) {
  // An empty value leaves the element empty, written as a self-closing tag.
  for (pugi::xml_node child = el.first_child(); child;) {
    pugi::xml_node next = child.next_sibling();
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) el.remove_child(child);
    child = next;
  }
  // A reader takes a line break in text as LF whatever it was written as,
  // so it is stored as LF and the file gets the readable layout's CR LF.
  std::string text = ReplaceAll(ReplaceAll(XmlChars(value), "\r\n", "\n"), "\r", "\n");
  if (!text.empty()) el.append_child(pugi::node_pcdata).set_value(text.c_str());
}

std::string TXmlDocument::ToBytes() const {
  StringWriter writer;
  unsigned flags = format_ == 1 ? pugi::format_indent : pugi::format_raw;
  doc_.save(writer, "  ", flags, pugi::encoding_utf8);
  std::string text = std::move(writer.text);
  // pugixml ends lines with LF; the files of the program use CR LF. A line
  // break inside an attribute value is written as a reference, and XML
  // readers turn CR LF in text back into LF, so nothing changes meaning.
  if (format_ == 1) text = ReplaceAll(text, "\n", "\r\n");
  return win1251_ ? ToCp1251WithReferences(text) : text;
}

void TXmlDocument::Save(const std::string& path) const { WriteFileBytes(path, ToBytes()); }

std::unique_ptr<TXmlDocument> CreateXmlDocument(std::string_view root_name, int xml_format,
                                                std::string_view encoding) {
  return std::make_unique<TXmlDocument>(root_name, xml_format, encoding);
}

}  // namespace qen
