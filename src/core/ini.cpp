#include "core/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/codepage.h"
#include "core/error.h"
#include "core/format.h"
#include "core/mixfunc.h"
#include "platform/system.h"

namespace qen {
namespace {

std::string TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// "[name]" → name, or nullopt for any other line.
std::optional<std::string> SectionName(const std::string& line) {
  std::string t = TrimBlanks(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  auto close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return TrimBlanks(std::string_view(t).substr(1, close - 1));
}

bool IsComment(const std::string& line) {
  std::string t = TrimBlanks(line);
  return t.empty() || t[0] == ';';
}

std::string Unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) { Reload(); }

void IniFile::Reload() {
  lines_.clear();
  std::ifstream f(path_, std::ios::binary);
  exists_ = static_cast<bool>(f);
  if (!f) return;
  std::stringstream ss;
  ss << f.rdbuf();
  std::string data = ss.str();
  if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    data = data.substr(3);  // a UTF-8 file saved by a modern editor
  } else {
    data = Cp1251ToUtf8(data);
  }
  std::string line;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (c == '\r' || c == '\n') {
      lines_.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines_.push_back(line);
}

int IniFile::FindSection(const std::string& section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto name = SectionName(lines_[i]);
    if (name && SameTextI(*name, section)) return static_cast<int>(i);
  }
  return -1;
}

int IniFile::FindKey(int section_line, const std::string& key) const {
  for (size_t i = static_cast<size_t>(section_line) + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i])) break;
    if (IsComment(lines_[i])) continue;
    auto eq = lines_[i].find('=');
    if (eq == std::string::npos) continue;
    if (SameTextI(TrimBlanks(std::string_view(lines_[i]).substr(0, eq)), key)) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::string> IniFile::Find(const std::string& section, const std::string& key) const {
  int s = FindSection(section);
  if (s < 0) return std::nullopt;
  int k = FindKey(s, key);
  if (k < 0) return std::nullopt;
  const std::string& l = lines_[static_cast<size_t>(k)];
  return Unquote(TrimBlanks(std::string_view(l).substr(l.find('=') + 1)));
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  auto v = Find(section, key);
  return v ? *v : def;
}

int64_t IniFile::ReadInteger(const std::string& section, const std::string& key, int64_t def) const {
  auto v = Find(section, key);
  if (!v) return def;
  auto i = TryStrToInt(*v);
  return i ? *i : def;
}

bool IniFile::SectionExists(const std::string& section) const { return FindSection(section) >= 0; }

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  int s = FindSection(section);
  if (s < 0) return keys;
  for (size_t i = static_cast<size_t>(s) + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i])) break;
    if (IsComment(lines_[i])) continue;
    auto eq = lines_[i].find('=');
    std::string key = TrimBlanks(eq == std::string::npos ? std::string_view(lines_[i])
                                                          : std::string_view(lines_[i]).substr(0, eq));
    if (!key.empty()) keys.push_back(key);
  }
  return keys;
}

std::vector<std::string> IniFile::ReadSectionValues(const std::string& section) const {
  std::vector<std::string> out;
  for (const auto& key : ReadSection(section)) out.push_back(key + "=" + ReadString(section, key, ""));
  return out;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  Reload();  // write through on top of what is on disk now
  std::string entry = key + "=" + value;
  int s = FindSection(section);
  if (s < 0) {
    if (!lines_.empty() && !TrimBlanks(lines_.back()).empty()) lines_.push_back("");
    lines_.push_back("[" + section + "]");
    lines_.push_back(entry);
  } else {
    int k = FindKey(s, key);
    if (k >= 0) {
      lines_[static_cast<size_t>(k)] = entry;
    } else {
      // After the last non-blank line of the section.
      size_t pos = static_cast<size_t>(s) + 1;
      size_t last = static_cast<size_t>(s);
      for (; pos < lines_.size() && !SectionName(lines_[pos]); ++pos)
        if (!TrimBlanks(lines_[pos]).empty()) last = pos;
      lines_.insert(lines_.begin() + static_cast<long>(last) + 1, entry);
    }
  }
  Save();
  exists_ = true;
}

void IniFile::Save() const {
  std::string data;
  for (const auto& l : lines_) {
    data += Utf8ToCp1251(l);
    data += "\r\n";
  }
  // Replace the file in one step, so a crash never leaves half a settings file.
  std::string tmp = path_ + ".~ini";
  WriteFileBytes(tmp, data);
  // The file holds passwords: the new one keeps the old one's mode, and its
  // owner and group as far as this user may give them.
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) {
    chmod(tmp.c_str(), st.st_mode & 07777);
    if (chown(tmp.c_str(), st.st_uid, st.st_gid) != 0) (void)!chown(tmp.c_str(), static_cast<uid_t>(-1), st.st_gid);
  }
  RenameFileOrRaise(tmp, path_);
}

// ---------------------------------------------------------------------------

TIniReader::TIniReader(const std::string& file_name)
    : file_name_(FullName(file_name)), ini_(file_name_) {
  if (!ini_.Exists()) throw Error("Не найден файл настроек " + file_name);
}

std::string TIniReader::FullName(const std::string& file_name) {
  if (file_name.find('/') != std::string::npos || file_name.find('\\') != std::string::npos)
    return NormalizePath(file_name);
  return platform::ConfigDir() + file_name;
}

bool TIniReader::IniFileExists(const std::string& file_name) { return FileExists(FullName(file_name)); }

std::string TIniReader::ReadString(const std::string& file_name, const std::string& section,
                                   const std::string& ident, const std::string& def) {
  if (!IniFileExists(file_name)) return def;
  TIniReader r(file_name);
  return r.ReadStr(ident, def, section);
}

std::string TIniReader::SectionOf(const std::string& section) const {
  return section.empty() ? DefSection : section;
}

std::string TIniReader::ReadStr(const std::string& ident, const std::string& def, const std::string& section) const {
  auto v = ini_.Find(SectionOf(section), ident);
  return v ? Trim(*v) : def;
}

std::string TIniReader::ReadStrEx(const std::string& ident, const std::string& section) const {
  std::string v = ReadStr(ident, "", section);
  if (v.empty())
    throw Error("В файле " + ExtractFileName(file_name_) + " секция [" + SectionOf(section) +
                "] отсутствует обязательный параметр " + ident);
  return v;
}

int64_t TIniReader::ReadInt(const std::string& ident, int64_t def, const std::string& section) const {
  auto v = TryStrToInt(ReadStr(ident, "", section));
  return v ? *v : def;
}

int64_t TIniReader::ReadIntEx(const std::string& ident, const std::string& section) const {
  std::string s = ReadStrEx(ident, section);
  auto v = TryStrToInt(s);
  if (!v) RaiseInvalid(ident, s, section);
  return *v;
}

double TIniReader::ReadCurr(const std::string& ident, double def, const std::string& section) const {
  std::string s = ReadStr(ident, "", section);
  if (s.empty()) return def;
  auto v = TryStrToFloat(ReplaceChars(s, ".", ','));
  return v ? *v : def;
}

double TIniReader::ReadCurrEx(const std::string& ident, const std::string& section) const {
  std::string s = ReadStrEx(ident, section);
  auto v = TryStrToFloat(ReplaceChars(s, ".", ','));
  if (!v) RaiseInvalid(ident, s, section);
  return *v;
}

std::string TIniReader::ReadLines(const std::string& section) const {
  std::string out;
  for (const auto& l : ini_.ReadSectionValues(SectionOf(section))) out += l + "\r\n";
  return out;
}

void TIniReader::RaiseInvalid(const std::string& ident, const std::string& value, const std::string& section) const {
  throw Error("В файле " + ExtractFileName(file_name_) + " секция [" + SectionOf(section) + "] параметр " + ident +
              " содержит неправильное значение \"" + value + "\"");
}

}  // namespace qen
