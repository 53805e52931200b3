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

}  // namespace qen
