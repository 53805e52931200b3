#pragma once
// INI files with the semantics of the Windows profile functions: section and
// key names match without regard to case, a value in quotes is returned
// without them, text is UTF-8 here, CR LF lines. On disk a file is UTF-8
// when it is valid UTF-8 (with or without a byte-order mark), Windows-1251
// otherwise, and is written back in the encoding it was read in.
// Writing keys rewrites the file at once and leaves everything else
// (comments, other sections, key order) as it was, byte for byte; the file
// keeps its mode, owner and group, and a link to it stays a link.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qen {

enum class IniEncoding { kCp1251, kUtf8, kUtf8Bom };
// "Windows-1251", "UTF-8", "UTF-8 (BOM)".
std::string IniEncodingName(IniEncoding encoding);

struct IniOptions {
  // The encoding of a file that does not exist yet, or holds ASCII only.
  IniEncoding new_file = IniEncoding::kCp1251;
  // A settings file may be an administrator's link (the file it names is
  // rewritten). A file the program owns is never a link: one found there
  // is refused, not followed.
  bool follow_link = true;
};

class IniFile {
 public:
  // Reads the file now; a missing file reads as empty. A file with lines
  // in UTF-8 and lines in Windows-1251 raises an error naming the line.
  explicit IniFile(std::string path, IniOptions options = {});

  const std::string& path() const { return path_; }
  bool Exists() const { return exists_; }
  IniEncoding encoding() const { return encoding_; }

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
  // Several keys of one section in one replacement of the file: a reader
  // sees all of them new or none.
  void WriteStrings(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries);
  // Removes the section with all its lines; nothing when it is absent.
  void EraseSection(const std::string& section);

  // Called after every replacement of a file on disk (tests stop the
  // process there, as a kill would).
  static void SetReplaceHookForTests(std::function<void(const std::string& path)> hook);

 private:
  struct Line {
    std::string text;  // UTF-8, without line end
    std::string raw;   // the bytes read, line end included; empty when changed or new
  };
  void Reload();
  int FindSection(const std::string& section) const;  // index of the [section] line, -1
  int FindKey(int section_line, const std::string& key) const;
  void Put(const std::string& section, const std::string& key, const std::string& value);
  void Save() const;

  std::string path_;
  IniOptions options_;
  bool exists_ = false;
  IniEncoding encoding_ = IniEncoding::kCp1251;
  std::vector<Line> lines_;
};

// Removes what a killed rewrite of the file at path left beside it (the
// copies "<name>.<8 hex digits>.~ini", which hold the whole file with its
// passwords). Only for the instance that writes the file; returns the
// names removed.
std::vector<std::string> RemoveStaleIniCopies(const std::string& path, bool follow_link = true);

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
