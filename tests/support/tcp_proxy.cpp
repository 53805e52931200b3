/*
 * Relays TCP connections between a client and a server, with an optional delay or stall. One
 * thread accepts, opens a matching connection to the server and starts a Pump thread for the pair.
 * Idle loops wake about every 50 ms to look at stop_, which is how the destructor ends them.
 * mutex_ guards bytes_, which the Pump threads write while a test may be reading it.
 */
#include "support/tcp_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace qen::test {
namespace {

int ConnectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE, which by default would end the test process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TcpProxy::TcpProxy(const std::string& server_host, int server_port, Behaviour behaviour)
    : host_(server_host), server_port_(server_port), behaviour_(behaviour) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one and getsockname reads it back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The destructor does not run when the constructor throws, so the socket is closed here.
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("the test proxy cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TcpProxy::~TcpProxy() {
  stop_ = true;
  // The acceptor is joined first because it adds to pumps_; after that the list no longer changes.
  acceptor_.join();
  for (auto& t : pumps_) t.join();
  close(listener_);
}

std::vector<int64_t> TcpProxy::server_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

void TcpProxy::AcceptLoop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = ConnectTo(host_, server_port_);
    if (server < 0) {
      close(client);
      continue;
    }
    // A connection whose server side failed gets no number. The bytes_ entry is added before the
    // thread starts, since Pump writes to bytes_[index].
    int index = accepted_++;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bytes_.push_back(0);
    }
    pumps_.emplace_back([this, index, client, server] { Pump(index, client, server); });
  }
}

// Passes bytes both ways until either side closes or the proxy stops. A
// stalled connection keeps both sockets open and reads nothing more.
void TcpProxy::Pump(int index, int client, int server) {
  const bool stalls = index == behaviour_.stall_connection;
  int64_t passed = 0;
  bool stalled = stalls && behaviour_.stall_after_bytes <= 0;
  std::vector<char> buffer(65536);
  std::chrono::steady_clock::time_point stall_end{};
  while (!stop_) {
    if (stalled) {
      // The first pass sees false and sets the deadline; later passes see true and leave it alone.
      if (!stalled_.exchange(true))
        stall_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(behaviour_.stall_limit_ms);
      if (std::chrono::steady_clock::now() >= stall_end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(p, 2, 50) <= 0) continue;
    if (p[0].revents) {
      ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
      if (n <= 0 || !SendAll(server, buffer.data(), static_cast<size_t>(n))) break;
    }
    if (p[1].revents) {
      size_t want = buffer.size();
      // Reading no more than the remainder stops exactly at the limit: with a limit of 100000 and
      // 65536 passed, want is 34464.
      if (stalls) want = static_cast<size_t>(std::min<int64_t>(want, behaviour_.stall_after_bytes - passed));
      ssize_t n = recv(server, buffer.data(), want, 0);
      if (n <= 0) break;
      if (behaviour_.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(behaviour_.delay_ms));
      if (!SendAll(client, buffer.data(), static_cast<size_t>(n))) break;
      passed += n;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_[static_cast<size_t>(index)] = passed;
      }
      stalled = stalls && passed >= behaviour_.stall_after_bytes;
    }
  }
  close(client);
  close(server);
}

}  // namespace qen::test
