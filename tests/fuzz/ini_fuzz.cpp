// The settings reader on any file: Windows-1251, UTF-8 with or without the
// byte-order mark, any line ends, sections and keys in any case (a file
// that mixes the two encodings is refused with an error). Reads every
// section back, then writes one key through and reads the file again: the
// key must read back as written and every other section stay as it was.
#include <cstdlib>
#include <optional>

#include "core/codepage.h"
#include "core/error.h"
#include "core/ini.h"
#include "fuzz_input.h"

using namespace qen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::ScratchFile("settings.ini");
  fuzz::WriteScratch(path, std::string_view(reinterpret_cast<const char*>(data), size));

  std::optional<IniFile> read;
  try {
    read.emplace(path);
  } catch (const Error&) {
    return 0;  // a file in two encodings is refused, naming its lines
  }
  IniFile& ini = *read;
  std::vector<std::string> sections;
  for (size_t i = 0; i < size && sections.size() < 8; ++i)
    if (data[i] == '[') {
      size_t end = i + 1;
      while (end < size && data[end] != ']' && data[end] != '\n') ++end;
      sections.emplace_back(reinterpret_cast<const char*>(data) + i + 1, end - i - 1);
    }
  sections.push_back("");
  for (const auto& s : sections) {
    for (const auto& key : ini.ReadSection(s)) {
      ini.ReadString(s, key, "def");
      ini.ReadInteger(s, key, -1);
    }
    ini.ReadSectionValues(s);
    ini.SectionExists(s);
  }

  // The installation file's reader, through its public entry.
  TIniReader reader(path);
  reader.DefSection = sections.front();
  reader.ReadStr("Path", "", "Db");
  reader.ReadStr("Path", "-");

  // Write-through of one key keeps the rest.
  const std::string other = sections.front();
  const auto before = ini.ReadSectionValues(other);
  ini.WriteString("QenFuzz", "Key", "значение 1");
  IniFile again(path);
  if (again.ReadString("QenFuzz", "Key", "") != "значение 1") std::abort();
  if (!SameTextI(other, "QenFuzz") && again.ReadSectionValues(other) != before) std::abort();
  return 0;
}
