#include "core/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/paths.h"
#include "platform/file_handles.h"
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

// The file a settings path names, links followed (relative ones from the
// link's folder): the link itself stays as the administrator made it.
std::string ResolveLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string target(PATH_MAX, '\0');
    ssize_t n = readlink(p.c_str(), target.data(), target.size());
    if (n < 0) return p;
    target.resize(static_cast<size_t>(n));
    p = target[0] == '/' ? target : p.substr(0, p.find_last_of('/') + 1) + target;
  }
  throw Error("Невозможно создать файл " + path + " : " + LastErrorText(ELOOP));
}

std::function<void(const std::string&)>& ReplaceHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// The umask of the process, read without changing it (umask() would set
// it for a moment under every other thread's feet).
mode_t CurrentUmask() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

const char* const kCopySuffix = ".~ini";

// "<name>.<8 hex digits>.~ini" of the file named name.
bool IsCopyOf(const std::string& entry, const std::string& name) {
  const size_t len = name.size() + 1 + 8 + std::strlen(kCopySuffix);
  if (entry.size() != len || entry.compare(0, name.size(), name) != 0 || entry[name.size()] != '.' ||
      entry.compare(name.size() + 9, std::string::npos, kCopySuffix) != 0)
    return false;
  for (size_t i = name.size() + 1; i < name.size() + 9; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(entry[i]))) return false;
  return true;
}

// Replaces the file at path by data in one rename. The new file is made for
// our user only (0600, beside the file, never through a link: O_EXCL and
// O_NOFOLLOW) and gets the old one's mode, owner and group before it takes
// the name, so the passwords in it are never readable by more people than
// before; on any failure the old file stays and the temporary one goes.
void ReplaceFileKeepingAccess(const std::string& path, const std::string& data, bool follow_link) {
  const std::string target = follow_link ? ResolveLinks(path) : path;
  struct stat old {};
  const bool existed = lstat(target.c_str(), &old) == 0;
  if (existed && S_ISLNK(old.st_mode))
    throw Error("Невозможно записать файл " + path + " : " + LastErrorText(ELOOP));
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  platform::UniqueFd fd;
  auto fail = [&](const std::string& what, int err) {
    fd.Reset();
    if (!tmp.empty()) unlink(tmp.c_str());
    throw Error(what + " : " + LastErrorText(err));
  };
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFull));
    tmp = target + "." + hex + kCopySuffix;
    fd.Reset(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) {
    const int err = errno;
    const std::string name = tmp;
    tmp.clear();
    fail("Невозможно создать файл " + name, err);
  }
  for (size_t off = 0; off < data.size();) {
    ssize_t w = write(fd.get(), data.data() + off, data.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) fail("Ошибка записи файла " + tmp, errno);
    off += static_cast<size_t>(w);
  }
  if (existed) {
    struct stat now {};
    if (fstat(fd.get(), &now) != 0) fail("Ошибка записи файла " + tmp, errno);
    // Only root may give a file away. A service user that may replace a
    // root:group 0640 file (its folder is the group's) makes the new file
    // its own, but keeps the group and the mode: nobody reads more than before.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd.get(), old.st_uid, old.st_gid) != 0 &&
        (errno != EPERM || fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid) != 0))
      fail("Невозможно сохранить владельца и группу файла " + target, errno);
    if (fchmod(fd.get(), old.st_mode & 07777) != 0) fail("Невозможно сохранить права файла " + target, errno);
  } else if (fchmod(fd.get(), 0666 & ~CurrentUmask()) != 0) {
    // A new file gets what any new file of the process gets.
    fail("Ошибка записи файла " + tmp, errno);
  }
  if (fsync(fd.get()) != 0) fail("Ошибка записи файла " + tmp, errno);
  if (fd.Close() != 0) fail("Ошибка записи файла " + tmp, errno);
  if (rename(tmp.c_str(), target.c_str()) != 0)
    fail("Ошибка переименования файла " + tmp + " в " + target, errno);
  // The rename itself reaches the disk with the folder.
  const std::string folder = ExtractFilePath(target);
  platform::UniqueFd dir(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
  if (ReplaceHook()) ReplaceHook()(target);
}

}  // namespace

std::string IniEncodingName(IniEncoding encoding) {
  switch (encoding) {
    case IniEncoding::kUtf8: return "UTF-8";
    case IniEncoding::kUtf8Bom: return "UTF-8 (BOM)";
    case IniEncoding::kCp1251: break;
  }
  return "Windows-1251";
}

void IniFile::SetReplaceHookForTests(std::function<void(const std::string&)> hook) { ReplaceHook() = std::move(hook); }

IniFile::IniFile(std::string path, IniOptions options) : path_(std::move(path)), options_(options) { Reload(); }

void IniFile::Reload() {
  lines_.clear();
  encoding_ = options_.new_file;
  std::string data;
  if (options_.follow_link) {
    std::ifstream f(path_, std::ios::binary);
    exists_ = static_cast<bool>(f);
    if (!f) return;
    std::stringstream ss;
    ss << f.rdbuf();
    data = ss.str();
  } else {
    platform::UniqueFd fd(open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    exists_ = static_cast<bool>(fd);
    if (!fd) {
      if (errno == ENOENT) return;
      throw Error("Невозможно открыть файл " + path_ + " : " + LastErrorText());
    }
    char buf[65536];
    for (ssize_t n; (n = read(fd.get(), buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error("Ошибка чтения файла " + path_ + " : " + LastErrorText());
      data.append(buf, static_cast<size_t>(n));
    }
  }
  size_t start = 0;
  const bool bom = data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (bom) start = 3;
  // Every line keeps its own bytes, so that a line nobody changes is written
  // back exactly, whatever its code page can or cannot say.
  std::vector<std::string_view> texts;
  size_t first_utf8 = 0, first_other = 0;  // line numbers, from 1; 0: none
  while (start < data.size()) {
    size_t end = data.find_first_of("\r\n", start);
    size_t next = end == std::string::npos ? data.size() : end + 1;
    if (end != std::string::npos && data[end] == '\r' && next < data.size() && data[next] == '\n') ++next;
    std::string_view bytes = std::string_view(data).substr(start, (end == std::string::npos ? data.size() : end) - start);
    texts.push_back(bytes);
    lines_.push_back({"", data.substr(start, next - start)});
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && IsValidUtf8(bytes)) {
      if (!first_utf8) first_utf8 = texts.size();
    } else if (!ascii && !first_other) {
      first_other = texts.size();
    }
    start = next;
  }
  // Windows-1251 Cyrillic is practically never valid UTF-8 (two letters in a
  // row already are not), so a line that is not UTF-8 beside one that is
  // means a file edited in two encodings: reading it either way would
  // silently lose keys.
  if (first_other && (bom || first_utf8)) {
    const std::string other = std::to_string(first_other);
    throw Error(bom ? "В файле " + path_ + " с меткой UTF-8 (BOM) строка " + other +
                          " не в кодировке UTF-8. Сохраните файл целиком в одной кодировке"
                    : "В файле " + path_ + " смешаны кодировки: строка " + std::to_string(first_utf8) +
                          " в UTF-8, строка " + other +
                          " в Windows-1251. Сохраните файл целиком в одной кодировке");
  }
  if (bom) encoding_ = IniEncoding::kUtf8Bom;
  else if (first_utf8) encoding_ = IniEncoding::kUtf8;
  else if (first_other) encoding_ = IniEncoding::kCp1251;
  const bool utf8 = encoding_ != IniEncoding::kCp1251;
  for (size_t i = 0; i < lines_.size(); ++i) lines_[i].text = utf8 ? std::string(texts[i]) : Cp1251ToUtf8(texts[i]);
}

int IniFile::FindSection(const std::string& section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto name = SectionName(lines_[i].text);
    if (name && SameTextI(*name, section)) return static_cast<int>(i);
  }
  return -1;
}

int IniFile::FindKey(int section_line, const std::string& key) const {
  for (size_t i = static_cast<size_t>(section_line) + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i].text)) break;
    if (IsComment(lines_[i].text)) continue;
    auto eq = lines_[i].text.find('=');
    if (eq == std::string::npos) continue;
    if (SameTextI(TrimBlanks(std::string_view(lines_[i].text).substr(0, eq)), key)) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::string> IniFile::Find(const std::string& section, const std::string& key) const {
  int s = FindSection(section);
  if (s < 0) return std::nullopt;
  int k = FindKey(s, key);
  if (k < 0) return std::nullopt;
  const std::string& l = lines_[static_cast<size_t>(k)].text;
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
    if (SectionName(lines_[i].text)) break;
    if (IsComment(lines_[i].text)) continue;
    auto eq = lines_[i].text.find('=');
    std::string key = TrimBlanks(eq == std::string::npos ? std::string_view(lines_[i].text)
                                                          : std::string_view(lines_[i].text).substr(0, eq));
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
  WriteStrings(section, {{key, value}});
}

void IniFile::WriteStrings(const std::string& section,
                           const std::vector<std::pair<std::string, std::string>>& entries) {
  Reload();  // write through on top of what is on disk now
  for (const auto& [key, value] : entries) Put(section, key, value);
  Save();
  exists_ = true;
}

void IniFile::Put(const std::string& section, const std::string& key, const std::string& value) {
  std::string entry = key + "=" + value;
  int s = FindSection(section);
  if (s < 0) {
    if (!lines_.empty() && !TrimBlanks(lines_.back().text).empty()) lines_.push_back({"", ""});
    lines_.push_back({"[" + section + "]", ""});
    lines_.push_back({entry, ""});
  } else {
    int k = FindKey(s, key);
    if (k >= 0) {
      lines_[static_cast<size_t>(k)] = {entry, ""};
    } else {
      // After the last non-blank line of the section.
      size_t pos = static_cast<size_t>(s) + 1;
      size_t last = static_cast<size_t>(s);
      for (; pos < lines_.size() && !SectionName(lines_[pos].text); ++pos)
        if (!TrimBlanks(lines_[pos].text).empty()) last = pos;
      lines_.insert(lines_.begin() + static_cast<long>(last) + 1, Line{entry, ""});
    }
  }
}

void IniFile::EraseSection(const std::string& section) {
  Reload();
  const int s = FindSection(section);
  if (s < 0) return;
  size_t end = static_cast<size_t>(s) + 1;
  while (end < lines_.size() && !SectionName(lines_[end].text)) ++end;
  lines_.erase(lines_.begin() + s, lines_.begin() + static_cast<long>(end));
  Save();
}

void IniFile::Save() const {
  const bool utf8 = encoding_ != IniEncoding::kCp1251;
  std::string data = encoding_ == IniEncoding::kUtf8Bom ? "\xEF\xBB\xBF" : "";
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (!l.raw.empty()) {
      data += l.raw;
      // The old last line without a line end, now followed by another.
      if (i + 1 < lines_.size() && l.raw.back() != '\n' && l.raw.back() != '\r') data += "\r\n";
    } else {
      data += utf8 ? l.text : Utf8ToCp1251(l.text);
      data += "\r\n";
    }
  }
  // Replace the file in one step, so a crash never leaves half a settings file.
  ReplaceFileKeepingAccess(path_, data, options_.follow_link);
}

std::vector<std::string> RemoveStaleIniCopies(const std::string& path, bool follow_link) {
  std::vector<std::string> removed;
  const std::string target = follow_link ? ResolveLinks(path) : path;
  const std::string folder = ExtractFilePath(target), name = ExtractFileName(target);
  platform::UniqueDir dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return removed;
  while (dirent* e = readdir(dir.get())) {
    const std::string entry = e->d_name;
    if (!IsCopyOf(entry, name)) continue;
    struct stat st {};
    // A copy is a plain file of ours; a link of that name is removed as a
    // link, never followed.
    const std::string full = folder + entry;
    if (lstat(full.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && unlink(full.c_str()) == 0)
      removed.push_back(full);
  }
  return removed;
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

}  // namespace qen
