// -status --json reads the section Результат of the settings file back:
// any file.
#include <cstdlib>

#include "core/ini.h"
#include "fuzz_input.h"
#include "fuzz_targets.h"
#include "shell/status_json.h"

using namespace qen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::kTargetsDeclared;
  const std::string& path = fuzz::ScratchFile("qenexport.ini");
  fuzz::WriteScratch(path, std::string_view(reinterpret_cast<const char*>(data), size));
  IniFile settings(path);
  const std::string json = StatusJson(settings);
  if (json.empty() || json.front() != '[') std::abort();
  // Whatever the file holds, control characters only between entries.
  for (char c : json)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') std::abort();
  return 0;
}
