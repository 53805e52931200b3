#pragma once
// A TCP proxy on 127.0.0.1 (a port the OS picks) in front of a server, for
// the fault tests: it can slow the server's answers down, or stop passing
// anything on after a number of the server's bytes on one connection while
// keeping the sockets open (a server or network that stalls, for a bounded
// time). Everything
// it opened is closed when the object goes away.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qen::test {

class TcpProxy {
 public:
  struct Behaviour {
    int delay_ms = 0;                // pause before each piece of the server's answer
    int stall_connection = -1;       // 0-based number of the accepted connection that stalls; -1: none
    int64_t stall_after_bytes = 0;   // the server's bytes passed on before it stalls
    // A stall ends (both sockets closed) after this long, so that a test of
    // a program that does not cope with it still ends.
    int stall_limit_ms = 20000;
  };

  // Throws std::runtime_error when it cannot listen.
  TcpProxy(const std::string& server_host, int server_port, Behaviour behaviour);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  int connections() const { return accepted_; }
  // Whether the stalling connection has reached its stall.
  bool stalled() const { return stalled_; }
  // The server's bytes passed on, per connection.
  std::vector<int64_t> server_bytes() const;

 private:
  void AcceptLoop();
  void Pump(int index, int client, int server);

  std::string host_;
  int server_port_;
  Behaviour behaviour_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<bool> stalled_{false};
  mutable std::mutex mutex_;
  std::vector<int64_t> bytes_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace qen::test
