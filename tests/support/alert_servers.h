#pragma once
// Receivers of alerts for the tests: scripts/alert_servers.py as an SMTP
// server, an HTTP server or a server that accepts and never answers, on
// 127.0.0.1 at a port the OS picks; killed by its process id at the end.
#include <memory>
#include <string>
#include <vector>

#include "support/program_process.h"
#include "support/test_support.h"

namespace qen::test {

class AlertServer {
 public:
  // kind: "smtp", "http" or "stall"; args: further options of the script.
  // Throws std::runtime_error when the server does not come up.
  explicit AlertServer(const std::string& kind, const std::vector<std::string>& args = {});
  int port() const { return port_; }
  // What was received so far, in order (see the script for the forms).
  std::vector<std::string> Received() const;
  // Waits up to seconds for count messages; returns them.
  std::vector<std::string> WaitFor(size_t count, int seconds) const;
  // The logins an "smtp" server started with "--auth" received, in order.
  std::vector<std::string> Logins() const;

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// Debian's interpreter (it carries the test servers' modules); QEN_PYTHON
// overrides.
std::string SystemPython();

}  // namespace qen::test
