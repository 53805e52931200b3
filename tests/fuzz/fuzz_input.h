#pragma once
// Helpers of the fuzz harnesses: an input cut into pieces, and a file that
// holds an input for the parsers that read files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qen::fuzz {

// The input cut at every NUL byte (a piece may be empty).
inline std::vector<std::string> Pieces(const uint8_t* data, size_t size, size_t at_most = 64) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && out.size() < at_most) out.emplace_back();
    else out.back() += static_cast<char>(data[i]);
  }
  return out;
}

// A file of this process in the temporary folder, rewritten per input.
inline const std::string& ScratchFile(const char* name) {
  static const std::string path = [name] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/qen_fuzz_" + std::to_string(getpid()) + "_" + name;
  }();
  return path;
}

inline void WriteScratch(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

}  // namespace qen::fuzz
