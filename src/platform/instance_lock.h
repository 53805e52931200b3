#pragma once
// One running instance per installation: an exclusive lock on a file named
// after the mutex name ("Trovell" + ExeSuffix) in the system temp folder.
#include <string>

namespace qen::platform {

class InstanceLock {
 public:
  explicit InstanceLock(const std::string& name);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // False when another process holds the lock (or it could not be taken).
  bool acquired() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace qen::platform
