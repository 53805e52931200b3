/*
 * Writes text files in two ways: SaveList takes a finished list of lines, TTextFileWriter takes
 * lines or bytes one call at a time. Both gather output in a string, write it out once it reaches
 * about 1 MiB, and check the result of closing the file. The writer accepts data while fd_ is set;
 * Close gives fd_ up before it writes, so its work is done at most once.
 */
#include "formats/text_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/progress.h"

namespace qen {
namespace {

constexpr size_t kBufferSize = 1 << 20;

platform::UniqueFd CreateExportFile(const std::string& path) {
  // O_NOFOLLOW makes the open fail when path itself is a symbolic link.
  platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) throw Error("Невозможно создать файл выгрузки : " + path);
  return fd;
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  // write() may accept only part of the bytes, so the rest is offered again.
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("Ошибка записи файла выгрузки : " + path + " : " + LastErrorText());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void CloseOrRaise(platform::UniqueFd& fd, const std::string& path) {
  // Closing can report a write error that no earlier call showed.
  if (fd.Close() != 0) throw Error("Ошибка записи файла выгрузки : " + path + " : " + LastErrorText());
}

// Both list writers: the lines go out in chunks, converted by `convert`.
template <typename Convert>
void SaveList(const std::string& path, const std::vector<std::string>& lines, std::string_view prefix,
              Convert convert) {
  platform::UniqueFd fd = CreateExportFile(path);
  std::string chunk(prefix);
  chunk.reserve(kBufferSize + 4096);
  for (const auto& line : lines) {
    convert(chunk, line);
    chunk += "\r\n";
    if (chunk.size() >= kBufferSize) {
      WriteAll(fd.get(), chunk, path);
      chunk.clear();
    }
  }
  // Sends the remainder, or just the prefix when the list is empty.
  WriteAll(fd.get(), chunk, path);
  CloseOrRaise(fd, path);
}

}  // namespace

void SaveAnsiList(const std::string& path, const std::vector<std::string>& lines) {
  SaveList(path, lines, "", [](std::string& out, const std::string& line) { out += Utf8ToCp1251(line); });
}

void SaveUtf8List(const std::string& path, const std::vector<std::string>& lines) {
  SaveList(path, lines, "\xEF\xBB\xBF", [](std::string& out, const std::string& line) { out += line; });
}

TTextFileWriter::TTextFileWriter(const std::string& path, TextEncoding encoding) : path_(path), encoding_(encoding) {
  unlink(path.c_str());  // a failure shows when the file is created
  RunProgress::SetFile(path);
  fd_ = CreateExportFile(path);
  buffer_.reserve(kBufferSize + 4096);
  // The mark waits in the buffer, so even a file without lines gets it on Close.
  if (encoding_ == TextEncoding::kUtf8Bom) buffer_ = "\xEF\xBB\xBF";
}

TTextFileWriter::~TTextFileWriter() {
  try {
    Close();
  } catch (...) {
    // The export already failed or was abandoned; its own error is reported.
  }
}

void TTextFileWriter::WriteLine(std::string_view line) {
  if (!fd_) throw Error("Файл выгрузки закрыт : " + path_);
  if (encoding_ == TextEncoding::kAnsi) buffer_ += Utf8ToCp1251(line);
  else buffer_ += line;
  buffer_ += "\r\n";
  // Counts lines only; WriteBytes leaves it alone.
  ++lines_;
  if (buffer_.size() >= kBufferSize) Flush();
}

void TTextFileWriter::WriteBytes(std::string_view bytes) {
  if (!fd_) throw Error("Файл выгрузки закрыт : " + path_);
  buffer_ += bytes;
  if (buffer_.size() >= kBufferSize) Flush();
}

void TTextFileWriter::Flush() {
  WriteAll(fd_.get(), buffer_, path_);
  buffer_.clear();
}

void TTextFileWriter::Close() {
  if (!fd_) return;
  // A second call finds fd_ empty and returns, even when the writes below raised.
  platform::UniqueFd fd = std::move(fd_);
  const std::string buffer = std::move(buffer_);
  buffer_.clear();
  WriteAll(fd.get(), buffer, path_);
  CloseOrRaise(fd, path_);
}

void TTextFileWriter::Discard() {
  try {
    Close();
  } catch (...) {
    // The file goes anyway.
  }
  // Removed by name, so this also works after an earlier Close.
  std::remove(path_.c_str());
}

}  // namespace qen
