#pragma once
// XML documents of the exports: a root element, children and attributes in
// insertion order, saved with a declaration in the encoding a target asks
// for (Windows-1251 or UTF-8).
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace qen {

using TXmlElement = pugi::xml_node;

// An export document over pugixml. Names and values are UTF-8; they are
// encoded only when the document is saved.
class TXmlDocument {
 public:
  // format: 0 compact, 1 readable (one element per line, children indented
  // by two blanks, CR LF), 2 as built. encoding: exactly "WIN1251" gives a
  // windows-1251 document, anything else UTF-8 (without byte-order mark).
  TXmlDocument(std::string_view root_name, int format, std::string_view encoding);

  TXmlElement Root() const { return root_; }
  // A new last child of el.
  TXmlElement AddChild(TXmlElement el, std::string_view name);
  // A new last attribute of el.
  void AddAttribute(TXmlElement el, std::string_view name, std::string_view value);
  void SetText(TXmlElement el, std::string_view value);

  // The bytes of the file: declaration, then the elements.
  std::string ToBytes() const;
  // Writes the file, replacing it.
  void Save(const std::string& path) const;

  bool IsWin1251() const { return win1251_; }

 private:
  void CheckName(std::string_view name) const;

  pugi::xml_document doc_;
  TXmlElement root_;
  int format_ = 1;
  bool win1251_ = false;
};

std::unique_ptr<TXmlDocument> CreateXmlDocument(std::string_view root_name, int xml_format,
                                                std::string_view encoding);

}  // namespace qen
