// -status --json reads the section Результат back (of the settings file
// or of the results file of the packaged layout): any file, in either role.
#include <cstdlib>

#include "core/error.h"
#include "core/ini.h"
#include "fuzz_input.h"
#include "fuzz_targets.h"
#include "shell/status_json.h"

using namespace qen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::kTargetsDeclared;
  const std::string& path = fuzz::ScratchFile("qenexport.ini");
  fuzz::WriteScratch(path, std::string_view(reinterpret_cast<const char*>(data), size));
  std::string json;
  try {
    IniFile file(path);
    json = StatusJson(file, file);
  } catch (const Error&) {
    return 0;  // a file in two encodings is refused, and -status says so
  }
  if (json.empty() || json.front() != '[') std::abort();
  // Whatever the file holds, control characters only between entries.
  for (char c : json)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') std::abort();
  return 0;
}
