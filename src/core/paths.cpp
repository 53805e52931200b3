/*
 * Takes paths and file names apart, joins them and matches them against masks, purely as text and
 * without asking the file system. Both separators are understood, but just NormalizePath and
 * AddPathDelim rewrite "\" as "/"; the Extract routines return the text as written.
 */
#include "core/paths.h"

#include <algorithm>

#include "core/codepage.h"

namespace qen {

std::string NormalizePath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string AddPathDelim(std::string_view folder) {
  if (folder.empty()) return {};
  std::string f = NormalizePath(folder);
  if (f.back() != '/') f.push_back('/');
  return f;
}

std::string ExtractFilePath(std::string_view path) {
  auto p = path.find_last_of("/\\");
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string ExtractFileName(std::string_view path) {
  auto p = path.find_last_of("/\\");
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFileExt(std::string_view path) {
  std::string name = ExtractFileName(path);
  auto dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Changes the name part alone, so a dot in a folder name is safe from it: "a.b/c" with ".bak"
// gives "a.b/c.bak".
std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::string name = ExtractFileName(path);
  std::string dir = ExtractFilePath(path);
  auto dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return dir + name + std::string(ext);
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  // "*.*" matches names without a dot too, as on Windows.
  if (mask == "*.*" || mask == "*") return true;
  // Compared as characters, so that "?" stands for one Cyrillic letter too.
  const std::u32string n = Utf8Decode(Utf8Upper(name)), m = Utf8Decode(Utf8Upper(mask));
  // star and mark remember the last "*" and where its following text was tried, so a mismatch goes
  // back there instead of failing: "AAB" fits "*AB" at the second try.
  size_t ni = 0, mi = 0, star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == '?' || m[mi] == n[ni])) { ++ni; ++mi; }
    else if (mi < m.size() && m[mi] == '*') { star = mi++; mark = ni; }
    else if (star != std::string::npos) { mi = star + 1; ni = ++mark; }
    else return false;
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  return mi == m.size();
}

}  // namespace qen
