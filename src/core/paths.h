#pragma once
// Paths and file names as text. Settings written on Windows use "\", so
// every routine here takes "\" as a separator too.
#include <string>
#include <string_view>

namespace qen {

std::string NormalizePath(std::string_view path);
// Empty stays empty; adds "/" unless already there.
std::string AddPathDelim(std::string_view folder);
std::string ExtractFilePath(std::string_view path);  // with trailing "/"
std::string ExtractFileName(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string ExtractFileExt(std::string_view path);  // with the dot
// A file name against a mask of "*" and "?" (one character, Cyrillic ones
// too), without regard to case.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace qen
