/*
 * Counts how two files differ by reading both whole, cutting them into pieces (DBF records or text
 * lines) and matching the pieces regardless of order. The extension of the newer file alone picks
 * the cut for both. The pieces are views into the two strings CompareFiles holds, so these must
 * outlive the map.
 */
#include "journal/compare.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/paths.h"
#include "core/codepage.h"

namespace qen {
namespace {

// Low byte first: the bytes 34 12 give 0x1234. The caller makes sure that s reaches to at + bytes.
uint32_t Le(std::string_view s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

// The records of a DBF file (with their deletion mark); a file too short
// for its header has none.
std::vector<std::string_view> Records(std::string_view dbf) {
  std::vector<std::string_view> records;
  if (dbf.size() < 32) return records;
  const uint32_t count = Le(dbf, 4, 4);
  const size_t header = Le(dbf, 8, 2), length = Le(dbf, 10, 2);
  if (length == 0) return records;
  // The header's count is only an upper limit. With header 65, length 10 and 90 bytes, the records
  // at 65 and 75 are taken; one at 85 would end past the file.
  for (size_t at = header; records.size() < count && at + length <= dbf.size(); at += length)
    records.push_back(dbf.substr(at, length));
  return records;
}

// Lines without their CR LF or LF; a final line feed ends the last line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Невозможно открыть файл " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

FileDifference CompareFiles(const std::string& earlier, const std::string& now) {
  const std::string before = ReadWhole(earlier), after = ReadWhole(now);
  FileDifference d;
  d.records = SameTextI(ExtractFileExt(now), ".dbf");
  const auto split = [&d](std::string_view s) { return d.records ? Records(s) : Lines(s); };
  // Pieces of the earlier file not yet matched. Before "a a b", after "a b b": 2 unchanged, 1
  // added, and the "a" left over is 1 removed.
  std::unordered_map<std::string_view, int64_t> left;
  for (std::string_view item : split(before)) ++left[item];
  for (std::string_view item : split(after)) {
    auto it = left.find(item);
    if (it != left.end() && it->second > 0) {
      --it->second;
      ++d.unchanged;
    } else {
      ++d.added;
    }
  }
  for (const auto& [item, n] : left) d.removed += n;
  return d;
}

}  // namespace qen
