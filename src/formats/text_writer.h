#pragma once
// The three ways an export writes a text file: a whole list of lines in
// Windows-1251, a whole list in UTF-8 with byte-order mark, or line by line
// in Windows-1251 for large exports. Lines are UTF-8 inside the program;
// every line, the last one too, ends with CR LF.
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handles.h"

namespace qen {

// Creates or overwrites path; characters outside Windows-1251 become "?".
// No byte-order mark; an empty list gives an empty file.
void SaveAnsiList(const std::string& path, const std::vector<std::string>& lines);
// Creates or overwrites path: EF BB BF, then the lines in UTF-8.
void SaveUtf8List(const std::string& path, const std::vector<std::string>& lines);

// Streams a Windows-1251 export file line by line through a buffer, so that
// a million rows never sit in memory. The file is closed by Close() or, on
// an error path, by the destructor.
class TTextFileWriter {
 public:
  // Deletes an existing file of that name and creates it anew; raises
  // "Невозможно создать файл выгрузки : " + path when that fails.
  explicit TTextFileWriter(const std::string& path);
  ~TTextFileWriter();
  TTextFileWriter(const TTextFileWriter&) = delete;
  TTextFileWriter& operator=(const TTextFileWriter&) = delete;

  void WriteLine(std::string_view line);
  // Bytes already in the file's encoding, as they are (document writers).
  void WriteBytes(std::string_view bytes);
  // Writes what is buffered and closes; raises on a write error. Safe to
  // call again.
  void Close();

  const std::string& path() const { return path_; }
  size_t lines_written() const { return lines_; }

 private:
  void Flush();

  std::string path_;
  platform::UniqueFd fd_;
  std::string buffer_;
  size_t lines_ = 0;
};

}  // namespace qen
