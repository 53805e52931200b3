/*
 * Runs a Python script as a child process that plays the alert receiver, and reads what it
 * received from files in a temporary folder. The constructor returns once the script has written
 * its port to a file there. The reading methods go back to the numbered files on each call, so
 * they show the state of that moment.
 */
#include "support/alert_servers.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "core/files.h"

namespace qen::test {

std::string SystemPython() {
  if (const char* p = std::getenv("QEN_PYTHON"); p && *p) return p;
  return "/usr/bin/python3";
}

AlertServer::AlertServer(const std::string& kind, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SystemPython(), std::string(QEN_SOURCE_DIR) + "/scripts/alert_servers.py", kind,
                                   "--out", dir_.path()};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = dir_ / "port";
  child_ = std::make_unique<Child>(argv, std::vector<std::string>{}, out, dir_ / "server.log");
  // Up to 300 tries 50 ms apart, about 15 seconds. The newline is awaited so that a half-written
  // number is not taken for the port.
  for (int i = 0; i < 300 && port_ <= 0; ++i) {
    std::string text = ReadFile(out);
    if (text.find('\n') != std::string::npos) port_ = std::atoi(text.c_str());
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (port_ <= 0) throw std::runtime_error("alert server " + kind + " did not start: " + ReadFile(dir_ / "server.log"));
}

std::vector<std::string> AlertServer::Received() const {
  std::vector<std::string> got;
  for (int n = 1;; ++n) {
    // Numbering starts at 1 and the first missing number ends the list.
    const std::string name = dir_.path() + (FileExists(dir_ / "mail-1.txt") ? "mail-" : "post-") + std::to_string(n) + ".txt";
    if (!FileExists(name)) return got;
    got.push_back(ReadFile(name));
  }
}

std::vector<std::string> AlertServer::Logins() const {
  std::vector<std::string> got;
  for (int n = 1; FileExists(dir_ / ("auth-" + std::to_string(n) + ".txt")); ++n)
    got.push_back(ReadFile(dir_ / ("auth-" + std::to_string(n) + ".txt")));
  return got;
}

std::vector<std::string> AlertServer::WaitFor(size_t count, int seconds) const {
  // Twenty polls a second; on timeout the result may hold fewer than count messages.
  for (int i = 0; i < seconds * 20; ++i) {
    auto got = Received();
    if (got.size() >= count) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Received();
}

}  // namespace qen::test
