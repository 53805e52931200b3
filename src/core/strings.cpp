/*
 * Byte-wise edits that build a new string and leave the input untouched.
 */
#include "core/strings.h"

namespace qen {

std::string AddDelim(std::string_view s, std::string_view delim) {
  if (s.empty()) return {};
  return std::string(s) + std::string(delim);
}

std::string ReplaceChars(std::string_view s, std::string_view chars, char new_char) {
  std::string out(s);
  for (char& c : out)
    if (chars.find(c) != std::string_view::npos) c = new_char;
  return out;
}

std::string RemoveChars(std::string_view s, std::string_view chars) {
  std::string out;
  for (char c : s)
    if (chars.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

std::string ScrubControls(std::string_view text) {
  std::string out(text);
  // The size is read anew each turn because a C1 pair shrinks the text: the bytes C2 9B 41 become
  // "?A".
  for (size_t i = 0; i < out.size(); ++i) {
    // Unsigned, since a plain char may be negative and UTF-8 bytes would then count as below 0x20.
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out[i] = '?';
    } else if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      // U+0080..U+009F: the two bytes become one '?'.
      out.replace(i, 2, "?");
    }
  }
  return out;
}

}  // namespace qen
