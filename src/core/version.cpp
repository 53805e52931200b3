#include "core/version.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "core/format.h"
#include "platform/file_handles.h"

namespace qen {

int64_t VersionToInt64(std::string_view text) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '.') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  if (parts.size() != 4) return 0;
  uint64_t r = 0;
  const int shifts[] = {48, 32, 16, 0};
  for (int i = 0; i < 4; ++i) {
    int64_t v = TryStrToInt(parts[i]).value_or(0);
    r |= static_cast<uint64_t>(v) << shifts[i];  // a part above 65535 spills over, as bit-wise or does
  }
  return static_cast<int64_t>(r);
}

// Our executables carry their version as a marker string; a file without
// the marker has no version, like a Windows file without a resource.
namespace {
constexpr char kMarker[] = "QEN-FILE-VERSION=";
constexpr size_t kMarkerLength = sizeof kMarker - 1;

// The version after the first complete marker in data: digits and points
// ended by a zero byte.
std::string VersionAfterMarker(std::string_view data) {
  const char* const begin = data.data();
  const char* const end = begin + data.size();
  for (const char* p = begin; p < end;) {
    const void* hit = memmem(p, static_cast<size_t>(end - p), kMarker, kMarkerLength);
    if (!hit) break;
    const char* start = static_cast<const char*>(hit) + kMarkerLength;
    const char* q = start;
    while (q < end && ((*q >= '0' && *q <= '9') || *q == '.')) ++q;
    if (q > start && q < end && *q == '\0') return std::string(start, q);
    p = start;
  }
  return {};
}
}  // namespace
extern const char kQenFileVersionMarker[];
__attribute__((used)) const char kQenFileVersionMarker[] = "QEN-FILE-VERSION=" QEN_VERSION;

// The marker as the loaded image holds it, read once. The compiler must not
// fold it into QEN_VERSION: a build whose marker was changed in the file
// (as the update tests do) reports the changed version.
const std::string& OwnFileVersion() {
  static const std::string version = [] {
    const char* p = kQenFileVersionMarker;
    asm volatile("" : "+r"(p));
    return VersionAfterMarker(std::string_view(p, strlen(p) + 1));
  }();
  return version;
}

std::string GetFileVersion(const std::string& file_name) {
  struct stat file {}, self {};
  if (stat(file_name.c_str(), &file) != 0) return {};
  // The running program's own file: its version is in memory already.
  if (stat("/proc/self/exe", &self) == 0 && file.st_dev == self.st_dev && file.st_ino == self.st_ino)
    return OwnFileVersion();
  platform::UniqueFd fd(open(file_name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string version;
  struct stat st {};
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data != MAP_FAILED) {
      version = VersionAfterMarker(std::string_view(static_cast<const char*>(data), size));
      munmap(data, size);
    }
  }
  return version;
}

}  // namespace qen
