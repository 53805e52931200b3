#pragma once
// A delivery that failed, with whether waiting may mend it: a server that is
// down, refuses or drops the connection, times out, answers with a
// transient 4xx reply, or a receiver whose disk is full, may work later; a
// refused login, an unverified TLS certificate or SSH host key, a missing
// remote folder will not.
#include <exception>
#include <string>

#include "core/error.h"

namespace qen {

class DeliveryError : public Error {
 public:
  DeliveryError(const std::string& message, bool transient) : Error(message), transient_(transient) {}
  bool transient() const { return transient_; }

 private:
  bool transient_;
};

// Whether e is a delivery failure that may pass; any other error is not.
inline bool IsTransientFailure(const std::exception& e) {
  const auto* d = dynamic_cast<const DeliveryError*>(&e);
  return d && d->transient();
}

// A full disk or quota at the receiver: waiting may free space.
bool IsTransientErrno(int err);

}  // namespace qen
