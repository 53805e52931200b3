#pragma once
// XML documents of the exports: a root element, children and attributes in
// insertion order, saved with a declaration in the encoding a target asks
// for (Windows-1251 or UTF-8), written as they are read (TXmlWriter).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

class TTextFileWriter;

// An element or attribute name, checked and encoded once for all the
// elements that carry it.
class TXmlName {
 private:
  friend class TXmlWriter;
  std::string bytes_;
};

// Writes an XML document element by element: declaration, start tags with
// their attributes, text, end tags, in the order called, through a buffer.
// Memory does not grow with the number of elements. format: 0 compact,
// 1 readable (one element per line, children indented by two blanks,
// CR LF), 2 as built (written compact). encoding: exactly "WIN1251" gives a
// windows-1251 document, where characters outside the code page become
// character references; anything else UTF-8 (without byte-order mark).
class TXmlWriter {
 public:
  // Creates the file (replacing it) and writes the declaration. A writer
  // dropped before Finish deletes its unfinished file.
  TXmlWriter(const std::string& path, int format, std::string_view encoding);
  // The same document into memory (Bytes() after Finish).
  TXmlWriter(int format, std::string_view encoding);
  ~TXmlWriter();
  TXmlWriter(const TXmlWriter&) = delete;
  TXmlWriter& operator=(const TXmlWriter&) = delete;

  // Raises "Недопустимое имя в документе XML : " + name for a name XML does
  // not accept or, in a windows-1251 document, one outside the code page.
  TXmlName Name(std::string_view name) const;

  // A new element: the last child of the element open now (or the root).
  void Open(const TXmlName& name);
  // An attribute of the element just opened, before its text or children.
  void Attribute(const TXmlName& name, std::string_view value);
  // The text of the element just opened, its only content; an empty text
  // leaves the element empty (written as a self-closing tag).
  void Text(std::string_view value);
  void Close();
  // An element holding only text.
  void Leaf(const TXmlName& name, std::string_view value) {
    Open(name);
    Text(value);
    Close();
  }
  // Closes the open elements and the file; raises on a write error.
  void Finish();
  const std::string& Bytes() const { return out_; }

  bool IsWin1251() const { return win1251_; }

 private:
  struct Element {
    std::string name;  // encoded
    bool start_open = true;  // the start tag still takes attributes
    bool has_text = false;
    bool has_children = false;
  };

  void Put(std::string_view ascii) { out_ += ascii; }
  void PutEscaped(std::string_view utf8, bool attribute);
  void EndStartTag();
  void NewLine();
  void Indent(size_t depth);
  void Spill();

  bool indent_ = true;
  bool win1251_ = false;
  std::string path_;
  std::unique_ptr<TTextFileWriter> file_;
  std::string out_;
  std::vector<Element> open_;  // [0, depth_) are the open elements
  size_t depth_ = 0;
  bool finished_ = false;
};

}  // namespace qen
