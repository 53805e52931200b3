// The command line: arguments are the input's NUL-separated pieces.
#include <cstdlib>

#include "fuzz_input.h"
#include "shell/command_line.h"

using namespace qen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = fuzz::Pieces(data, size);
  args.insert(args.begin(), "qenexport");
  CommandLine c = ParseCommandLine(args);
  // An error always says what is wrong.
  if (c.action == CommandLine::Action::Error && c.error.empty()) std::abort();
  return 0;
}
