#pragma once
// Text values inside JSON string literals.
#include <string>
#include <string_view>

namespace qen {

// What JSON requires of a string's contents and nothing more: a backslash
// and a double quote get a backslash in front, control characters (below
// U+0020) become \b \t \n \f \r or \u00XX. Everything else, Cyrillic
// included, stays as it is, so text without these characters is unchanged.
std::string JsonEscape(std::string_view text);

}  // namespace qen
