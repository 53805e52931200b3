#pragma once
// Reading back what the text exporters delivered: the files of a folder,
// the lines of a CR LF text, and the members of a ZIP archive as Python's
// zipfile sees them.
#include <algorithm>
#include <string>
#include <vector>

#include "core/files.h"
#include "support/test_support.h"

namespace qen::test {

inline std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> files;
  ListFiles(folder, "*", files);
  std::sort(files.begin(), files.end());
  return files;
}

// The lines of a text in which every line ends with CR LF; a text that
// does not end so gets a last line "<no CR LF at the end>".
inline std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back("<no CR LF at the end>");
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Tests the archive with zipfile, extracts it into folder and returns its
// member names, one per line, or the error Python reported.
inline std::string UnzipMembers(const std::string& archive, const std::string& folder) {
  std::string out;
  RunCommand(
      "/usr/bin/python3 -c \"import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "z.extractall(sys.argv[2])\n"
      "print('\\n'.join(z.namelist()))\" '" +
          archive + "' '" + folder + "'",
      &out);
  return out;
}

}  // namespace qen::test
