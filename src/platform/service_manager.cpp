/*
 * Reads what the service manager left in the environment, anew at each call, and keeps no state
 * between calls; the socket is opened for one datagram and closed again on return.
 */
#include "platform/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/file_handles.h"

namespace qen::platform {

bool NotifyServiceManager(const std::string& state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || !*name) return false;
  const size_t length = std::strlen(name);
  sockaddr_un address{};
  // Only absolute paths and abstract names are valid.
  if ((name[0] != '/' && name[0] != '@') || length >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name, length);
  if (name[0] == '@') address.sun_path[0] = '\0';
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // An abstract name is delimited by its length, not by a closing zero, so the size ends at the
  // name's last byte: "@abc" gives the offset of sun_path plus 4.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  return sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                size) == static_cast<ssize_t>(state.size());
}

uint64_t WatchdogIntervalUsec() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (!usec || !*usec) return 0;
  if (const char* pid = std::getenv("WATCHDOG_PID"); pid && *pid && std::strtoll(pid, nullptr, 10) != getpid())
    return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(usec, &end, 10);
  // Digits must fill the whole value: "30000000" is taken, "30s" gives 0.
  return end && *end == '\0' ? value : 0;
}

}  // namespace qen::platform
