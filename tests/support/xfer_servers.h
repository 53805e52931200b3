#pragma once
// Real encrypted file servers for the tests, on 127.0.0.1 at a free port:
// vsftpd with explicit TLS (a certificate made with openssl) and OpenSSH's
// sshd serving SFTP. Both run in the foreground with a configuration of the
// test's own and are stopped by their process id when the object goes away.
// They log in a local account made for the tests (so they need root).
#include <sys/types.h>

#include <string>

#include "support/test_support.h"

namespace qen::test {

// The local account the test servers accept: made once, with a random
// password kept in a file only root can read. Empty name when it cannot be
// had (not root); the reason is in error.
struct XferAccount {
  std::string name, password, error;
};
const XferAccount& TestXferAccount();

// A server process started by the tests; killed by pid at the end.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // Starts args (stdout and stderr into log_file) and waits up to 10 s for
  // 127.0.0.1:port to take connections; throws std::runtime_error if not.
  void Start(const std::vector<std::string>& args, const std::string& log_file, int port);
  void Stop();

 private:
  pid_t pid_ = -1;
};

// A port nobody listens on right now.
int FreeLoopbackPort();

class FtpsServer {
 public:
  FtpsServer();
  int port() const { return port_; }
  // Where uploads land: the folder as the server names it, ends with "/".
  const std::string& root() const { return root_; }
  // The server's self-signed certificate, as a CA bundle for CAFile.
  std::string ca_file() const { return dir_ / "cert.pem"; }
  // Another self-signed certificate: a CA that did not sign the server's.
  std::string other_ca_file() const { return dir_ / "other.pem"; }
  void Stop() { process_.Stop(); }
  std::string Log() const { return ReadFile(dir_ / "vsftpd.log"); }

 private:
  TempDir dir_;
  std::string root_;
  int port_ = 0;
  ServerProcess process_;
};

class SftpServer {
 public:
  SftpServer();
  int port() const { return port_; }
  const std::string& root() const { return root_; }
  // A known hosts file naming this server's key, one naming another key for
  // it, and the private key the test account may log in with.
  std::string known_hosts() const { return dir_ / "known_hosts"; }
  std::string changed_known_hosts() const { return dir_ / "changed_known_hosts"; }
  std::string key_file() const { return dir_ / "user_key"; }
  static constexpr const char* kKeyPassphrase = "Kp-5r8Lw2";
  void Stop() { process_.Stop(); }
  std::string Log() const { return ReadFile(dir_ / "sshd.log"); }

 private:
  TempDir dir_;
  std::string root_;
  int port_ = 0;
  ServerProcess process_;
};

}  // namespace qen::test
