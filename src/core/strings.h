#pragma once
// Character-level edits of text the settings and exports need.
#include <string>
#include <string_view>

namespace qen {

// s followed by delim, or empty when s is empty.
std::string AddDelim(std::string_view s, std::string_view delim);
// The sets hold characters 0..255 of the text's bytes.
std::string ReplaceChars(std::string_view s, std::string_view chars, char new_char);
std::string RemoveChars(std::string_view s, std::string_view chars);
// Text that came from outside (a server's reply, a client library's error)
// as it may be logged, stored and printed: every control character but tab
// (C0, DEL, and C1 written in UTF-8) becomes '?', so that no escape sequence
// reaches a terminal and no line break a one-line record. Everything else,
// UTF-8 included, stays as it is.
std::string ScrubControls(std::string_view text);

}  // namespace qen
