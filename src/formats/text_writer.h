#pragma once
// The ways an export writes a text file: a whole list of lines in
// Windows-1251 or in UTF-8 with byte-order mark, or line by line in either
// for large exports. Lines are UTF-8 inside the program; every line, the
// last one too, ends with CR LF.
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handles.h"

namespace qen {

enum class TextEncoding {
  kAnsi,     // Windows-1251, no byte-order mark
  kUtf8Bom,  // UTF-8 after EF BB BF
};

// Creates or overwrites path; characters outside Windows-1251 become "?".
// No byte-order mark; an empty list gives an empty file.
void SaveAnsiList(const std::string& path, const std::vector<std::string>& lines);
// Creates or overwrites path: EF BB BF, then the lines in UTF-8.
void SaveUtf8List(const std::string& path, const std::vector<std::string>& lines);

// Streams an export file line by line through a buffer, so that a million
// rows never sit in memory: Windows-1251 (characters outside it become "?")
// or UTF-8 after its byte-order mark. The file is closed by Close() or, on
// an error path, quietly by the destructor.
class TTextFileWriter {
 public:
  // Deletes an existing file of that name and creates it anew, never
  // through a link; raises "Невозможно создать файл выгрузки : " + path
  // when that fails.
  explicit TTextFileWriter(const std::string& path, TextEncoding encoding = TextEncoding::kAnsi);
  ~TTextFileWriter();
  TTextFileWriter(const TTextFileWriter&) = delete;
  TTextFileWriter& operator=(const TTextFileWriter&) = delete;

  void WriteLine(std::string_view line);
  // Bytes already in the file's encoding, as they are (document writers).
  void WriteBytes(std::string_view bytes);
  // Writes what is buffered and closes; raises on a write error. Safe to
  // call again.
  void Close();
  // Closes and deletes the file; never raises.
  void Discard();

  const std::string& path() const { return path_; }
  size_t lines_written() const { return lines_; }

 private:
  void Flush();

  std::string path_;
  TextEncoding encoding_;
  platform::UniqueFd fd_;
  std::string buffer_;
  size_t lines_ = 0;
};

}  // namespace qen
