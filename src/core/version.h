#pragma once
// Version numbers of our executables: "a.b.c.d" texts and the marker each
// build carries in its file.
#include <cstdint>
#include <string>
#include <string_view>

namespace qen {

int64_t VersionToInt64(std::string_view text);
// The version marker of one of our executables (empty without one); the
// running program's own file is answered from memory.
std::string GetFileVersion(const std::string& file_name);
// The version this running program carries.
const std::string& OwnFileVersion();

}  // namespace qen
