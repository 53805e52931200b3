#pragma once
// Values in the fields of delimited and sectioned text files. A receiver
// splits such a file on its separator and on line ends, so a value that
// holds either changes the number of fields or records. A text value
// therefore goes in with every control character (CR, LF, tab, NUL, ESC,
// anything below U+0020) as one blank and the file's separator replaced;
// a value between double quotes gets its inner quotes doubled (RFC 4180)
// and keeps the separator, which the quotes protect. Text without these
// characters is written byte for byte; numbers and dates never hold them.
// Only values go through here: separators, header lines and the fixed
// texts of a format are the program's own.
#include <string>
#include <string_view>

namespace qen {

class Value;

// The fields of one text format, named by its separator: ';' (also the
// "; " of the sectioned files), ',', '\t', '|' or '#' (the "##" between
// name=value pairs).
class TextFields {
 public:
  constexpr explicit TextFields(char separator) : separator_(separator) {}
  // The format whose fields are joined by sep (its first character).
  static TextFields JoinedBy(std::string_view sep);

  char separator() const { return separator_; }
  // Text as one field: control characters become a blank; ";" becomes
  // ",", "," becomes ";", "|" and "#" become a blank where they separate.
  std::string Text(std::string_view text) const;
  // The field text of v (Value::AsText), cleaned as Text when v is text.
  std::string Of(const Value& v) const;
  // Text between double quotes (the quotes not included): control
  // characters become a blank, an inner quote is doubled.
  static std::string Quoted(std::string_view text);

 private:
  char separator_;
};

}  // namespace qen
