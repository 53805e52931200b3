#pragma once
// INI files with the semantics of the Windows profile functions: section and
// key names match without regard to case, a value in quotes is returned
// without them, text is Windows-1251 on disk and UTF-8 here, CR LF lines.
// Writing one key rewrites the file at once and leaves everything else
// (comments, other sections, key order) as it was, byte for byte; the file
// keeps its mode, owner and group, and a link to it stays a link.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qen {

class IniFile {
 public:
  explicit IniFile(std::string path);  // reads the file now; a missing file reads as empty

  const std::string& path() const { return path_; }
  bool Exists() const { return exists_; }

  std::optional<std::string> Find(const std::string& section, const std::string& key) const;
  // Absent key: def. Values are returned as the profile functions do:
  // blanks around them dropped, one pair of surrounding quotes removed.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // Not an integer: def (the profile functions' GetPrivateProfileInt reads
  // leading digits; the program reads the string and converts it).
  int64_t ReadInteger(const std::string& section, const std::string& key, int64_t def) const;
  bool SectionExists(const std::string& section) const;
  // Key names of a section in file order.
  std::vector<std::string> ReadSection(const std::string& section) const;
  // "name=value" lines of a section in file order.
  std::vector<std::string> ReadSectionValues(const std::string& section) const;

  // Writes one key through to the file (creating file and section as needed).
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

 private:
  struct Line {
    std::string text;  // UTF-8, without line end
    std::string raw;   // the bytes read, line end included; empty when changed or new
  };
  void Reload();
  int FindSection(const std::string& section) const;  // index of the [section] line, -1
  int FindKey(int section_line, const std::string& key) const;
  void Save() const;

  std::string path_;
  bool exists_ = false;
  bool utf8_ = false;  // a file with the UTF-8 byte-order mark stays UTF-8
  std::vector<Line> lines_;
};

// Reader of the installation file QenDB.ini with a default section and
// trimmed values.
class TIniReader {
 public:
  explicit TIniReader(const std::string& file_name);  // raises "Не найден файл настроек <name>"

  static std::string FullName(const std::string& file_name);  // beside the executable unless it has a folder
  static bool IniFileExists(const std::string& file_name);
  static std::string ReadString(const std::string& file_name, const std::string& section,
                                const std::string& ident, const std::string& def);

  std::string DefSection;

  std::string ReadStr(const std::string& ident, const std::string& def, const std::string& section = "") const;

 private:
  std::string SectionOf(const std::string& section) const;
  std::string file_name_;
  IniFile ini_;
};

}  // namespace qen
