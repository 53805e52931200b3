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

}  // namespace qen
