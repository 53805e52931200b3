/*
 * Finds the process's sockets through /proc/self/fd and tells them apart by inode, since a
 * descriptor number can be reused for another socket. The set from OpenSocketIds has to be taken
 * before the library connects; ShutdownNewSockets then spares what is in it and acts on the rest
 * by peer port.
 */
#include "platform/sockets.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/file_handles.h"

namespace qen::platform {
namespace {

// Calls f(fd, inode) for every open socket descriptor of the process.
template <class F>
void ForEachSocket(F&& f) {
  UniqueDir dir(opendir("/proc/self/fd"));
  if (!dir) return;
  const int own = dirfd(dir.get());
  while (dirent* e = readdir(dir.get())) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that this listing itself uses.
    if (*e->d_name == '\0' || *end != '\0' || fd == own) continue;
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode)) f(static_cast<int>(fd), st.st_ino);
  }
}

int PeerPort(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
  if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
  if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
  // A socket of another family, like one without a peer, gives -1, which matches no port number.
  return -1;
}

}  // namespace

std::set<unsigned long> OpenSocketIds() {
  std::set<unsigned long> ids;
  ForEachSocket([&](int, ino_t inode) { ids.insert(static_cast<unsigned long>(inode)); });
  return ids;
}

int ShutdownNewSockets(const std::set<unsigned long>& known, int port) {
  int count = 0;
  ForEachSocket([&](int fd, ino_t inode) {
    if (known.count(static_cast<unsigned long>(inode)) || PeerPort(fd) != port) return;
    if (shutdown(fd, SHUT_RDWR) == 0) ++count;
  });
  return count;
}

}  // namespace qen::platform
