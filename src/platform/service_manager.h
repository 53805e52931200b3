#pragma once
// The systemd notify protocol, without libsystemd: a datagram to the
// AF_UNIX socket named by NOTIFY_SOCKET (abstract when the name starts with
// "@"). Outside a Type=notify service the variable is not set and nothing
// is sent.
#include <cstdint>
#include <string>

namespace qen::platform {

// Sends state ("READY=1", "STATUS=...", "WATCHDOG=1", several separated by
// "\n"); true when it was sent.
bool NotifyServiceManager(const std::string& state);

// The watchdog interval the service manager asks for (WATCHDOG_USEC, when
// WATCHDOG_PID is unset or this process), in microseconds; 0: none.
uint64_t WatchdogIntervalUsec();

}  // namespace qen::platform
