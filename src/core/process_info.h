#pragma once
// The running process: its command line (kept by main) and the host it
// runs on.
#include <string>
#include <string_view>
#include <vector>

namespace qen {

void SetCommandLine(const std::vector<std::string>& args);
const std::vector<std::string>& CommandLineArgs();
// Position (1-based) of the switch "-name" or "/name", any case; 0 when absent.
int FindSwitch(std::string_view name);

std::string GetComputerNameStr();

}  // namespace qen
