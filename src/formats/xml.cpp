#include "formats/xml.h"

#include <unistd.h>

#include <stdexcept>

#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "formats/text_writer.h"

namespace qen {
namespace {

// What the writer hands to the file at a time.
constexpr size_t kSpillSize = 64 * 1024;

// Names go into the markup as they are, so they must be names XML accepts
// and, in a windows-1251 document, must fit the code page (no reference can
// stand in a name).
void CheckXmlName(std::string_view name, bool win1251) {
  bool ok = !name.empty() && name.find_first_of(" \t\r\n<>&\"'=/?!;,") == std::string_view::npos &&
            !(name[0] >= '0' && name[0] <= '9') && name[0] != '-' && name[0] != '.';
  if (ok && win1251) ok = FitsCp1251(name);
  if (!ok) throw Error("Недопустимое имя в документе XML : " + std::string(name));
}

}  // namespace

// ---- TXmlWriter ----------------------------------------------------------------

TXmlWriter::TXmlWriter(int format, std::string_view encoding)
    : indent_(format == 1), win1251_(encoding == "WIN1251") {
  Put(win1251_ ? "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" : "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  NewLine();
}

TXmlWriter::TXmlWriter(const std::string& path, int format, std::string_view encoding)
    : TXmlWriter(format, encoding) {
  file_ = std::make_unique<TTextFileWriter>(path);
  path_ = path;
  out_.reserve(kSpillSize + 4096);
}

TXmlWriter::~TXmlWriter() {
  if (!file_ || finished_) return;
  // An unfinished document is of no use to anybody: the export failed.
  try {
    file_->Close();
  } catch (...) {
  }
  unlink(path_.c_str());
}

TXmlName TXmlWriter::Name(std::string_view name) const {
  CheckXmlName(name, win1251_);
  TXmlName n;
  n.bytes_ = win1251_ ? Utf8ToCp1251(name) : std::string(name);
  return n;
}

void TXmlWriter::NewLine() {
  if (indent_) Put("\r\n");
}

void TXmlWriter::Indent(size_t depth) {
  if (indent_) out_.append(2 * depth, ' ');
}

void TXmlWriter::EndStartTag() {
  Element& parent = open_[depth_ - 1];
  if (parent.has_text) throw std::logic_error("XML element with both text and children");
  if (parent.start_open) {
    Put(">");
    NewLine();
    parent.start_open = false;
  }
  parent.has_children = true;
}

void TXmlWriter::Open(const TXmlName& name) {
  if (finished_) throw std::logic_error("XML document already finished");
  if (depth_ > 0) EndStartTag();
  Indent(depth_);
  Put("<");
  Put(name.bytes_);
  // Element records are kept and reused: nothing is allocated per element.
  if (depth_ == open_.size()) open_.emplace_back();
  Element& e = open_[depth_++];
  e.name = name.bytes_;
  e.start_open = true;
  e.has_text = e.has_children = false;
}

void TXmlWriter::Attribute(const TXmlName& name, std::string_view value) {
  if (depth_ == 0 || !open_[depth_ - 1].start_open) throw std::logic_error("XML attribute after the start tag");
  Put(" ");
  Put(name.bytes_);
  Put("=\"");
  PutEscaped(value, true);
  Put("\"");
}

void TXmlWriter::Text(std::string_view value) {
  if (depth_ == 0 || !open_[depth_ - 1].start_open) throw std::logic_error("XML text after children or text");
  size_t before = out_.size();
  Put(">");
  PutEscaped(value, false);
  if (out_.size() == before + 1) {
    out_.resize(before);  // nothing writable: the element stays empty
    return;
  }
  open_[depth_ - 1].start_open = false;
  open_[depth_ - 1].has_text = true;
}

void TXmlWriter::Close() {
  if (depth_ == 0) throw std::logic_error("XML close without an open element");
  Element& e = open_[depth_ - 1];
  if (e.start_open) {
    Put(indent_ ? " />" : "/>");
  } else {
    if (e.has_children) Indent(depth_ - 1);
    Put("</");
    Put(e.name);
    Put(">");
  }
  NewLine();
  --depth_;
  Spill();
}

void TXmlWriter::Spill() {
  if (file_ && out_.size() >= kSpillSize) {
    file_->WriteBytes(out_);
    out_.clear();
  }
}

void TXmlWriter::Finish() {
  if (finished_) return;
  while (depth_ > 0) Close();
  if (file_) {
    file_->WriteBytes(out_);
    out_.clear();
    file_->Close();
  }
  finished_ = true;
}

// Escapes as XML requires and encodes in one pass. Characters XML 1.0
// cannot hold at all (controls other than tab, LF, CR) are dropped. In an
// attribute, tab, CR and LF are written as references so that a reader
// keeps them; in text a line break is LF whatever it was written as (a
// reader makes LF of CR LF anyway), and the readable layout writes CR LF.
void TXmlWriter::PutEscaped(std::string_view s, bool attribute) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '&': Put("&amp;"); break;
        case '<': Put("&lt;"); break;
        case '>':
          if (attribute) out_ += '>';
          else Put("&gt;");
          break;
        case '"':
          if (attribute) Put("&quot;");
          else out_ += '"';
          break;
        case '\t':
          if (attribute) Put("&#09;");
          else out_ += '\t';
          break;
        case '\r':
        case '\n':
          if (attribute) {
            Put(c == '\r' ? "&#13;" : "&#10;");
          } else {
            if (c == '\r' && i < s.size() && s[i] == '\n') ++i;
            Put(indent_ ? "\r\n" : "\n");
          }
          break;
        default:
          if (c >= 0x20) out_ += static_cast<char>(c);
      }
      continue;
    }
    if (!win1251_) {
      out_ += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = Utf8Next(s, i);
    int b = Cp1251ByteOf(cp);
    if (b >= 0) {
      out_ += static_cast<char>(b);
    } else {
      Put("&#");
      Put(std::to_string(static_cast<uint32_t>(cp)));
      Put(";");
    }
  }
}

}  // namespace qen
