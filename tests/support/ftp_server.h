#pragma once
// A throw-away FTP server for the tests: scripts/ftp_server.py (pyftpdlib)
// on 127.0.0.1 at a port the OS picks, serving its own temporary root
// folder; stopped (by its process id) when the object goes away.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qen::test {

class FtpServer {
 public:
  static constexpr const char* kUser = "qen";
  static constexpr const char* kPassword = "Pw-7f3Kx91";
  // May list and download, may not write.
  static constexpr const char* kReader = "reader";
  static constexpr const char* kReaderPassword = "Rd-2k9Qm5";

  // Throws std::runtime_error when the server does not come up. Without
  // mlsd the server answers MLSD as unknown, like servers that only LIST.
  // faults are the server script's "--fault" values ("cut-upload=4096",
  // "refuse-rnto", ...): the ways broken servers misbehave.
  explicit FtpServer(bool mlsd = true, const std::vector<std::string>& faults = {});
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  int port() const { return port_; }
  const std::string& root() const { return root_; }  // the server's "/", ends with "/"
  std::string Log() const;                            // what the server wrote to stderr

 private:
  void Stop();

  TempDir dir_;
  std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qen::test
