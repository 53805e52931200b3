#include "formats/text_fields.h"

#include "core/value.h"

namespace qen {
namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

// What stands for the separator inside a value: the other of the two
// usual list marks, so that "Нурофен; детский" stays readable, or a blank.
char StandIn(char separator) {
  switch (separator) {
    case ';': return ',';
    case ',': return ';';
    default: return ' ';
  }
}

}  // namespace

TextFields TextFields::JoinedBy(std::string_view sep) { return TextFields(sep.empty() ? ';' : sep.front()); }

std::string TextFields::Text(std::string_view text) const {
  std::string out(text);
  const char stand_in = StandIn(separator_);
  for (char& c : out) {
    if (IsControl(c)) c = ' ';
    else if (c == separator_) c = stand_in;
  }
  return out;
}

std::string TextFields::Of(const Value& v) const {
  return v.kind() == Value::Kind::Text ? Text(v.text_value()) : v.AsText();
}

std::string TextFields::Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsControl(c)) out += ' ';
    else if (c == '"') out += "\"\"";
    else out += c;
  }
  return out;
}

}  // namespace qen
