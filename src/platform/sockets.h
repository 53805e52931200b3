#pragma once
// The process's own TCP sockets, for ending a connection that a library
// opened and holds (the database client while it connects) when the
// library offers no way to end it.
#include <set>

namespace qen::platform {

// Identities of the sockets the process has open now.
std::set<unsigned long> OpenSocketIds();
// Shuts down both directions of every TCP socket not in known whose peer
// is at port; the owner then sees the connection closed. The descriptors
// stay the owner's. Returns how many it shut down.
int ShutdownNewSockets(const std::set<unsigned long>& known, int port);

}  // namespace qen::platform
