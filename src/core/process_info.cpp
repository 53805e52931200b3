/*
 * Keeps the command line for the whole process, looks up switches in it and gives the host's name;
 * SetCommandLine has to run before the lookups.
 */
#include "core/process_info.h"

#include "core/codepage.h"
#include "core/format.h"
#include "platform/system.h"

namespace qen {

namespace {
std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void SetCommandLine(const std::vector<std::string>& args) { Args() = args; }
const std::vector<std::string>& CommandLineArgs() { return Args(); }

int FindSwitch(std::string_view name) {
  const auto& a = Args();
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& p = a[i];
    // The equal length guarantees a first character and rules out longer arguments such as
    // "-name=value".
    if (p.size() == name.size() + 1 && (p[0] == '-' || p[0] == '/') && SameTextI(p.substr(1), name))
      return static_cast<int>(i);
  }
  return 0;
}

std::string GetComputerNameStr() {
  std::string n = platform::ComputerName();
  return n.size() > 255 ? n.substr(0, 255) : n;
}

}  // namespace qen
