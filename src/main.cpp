// qenexport: publishes the pharmacy chain's stock to pharmacy search and
// reference services.
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mixfunc.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  qen::SetCommandLine(args);
  qen::TLogger::Init(3, false);
  qen::TLogger::LogAppStart(true);
  qen::TLogger::LogAppFinish(true);
  return 0;
}
