#pragma once
// One running instance per installation: an exclusive lock on a file named
// after the mutex name ("Trovell" + ExeSuffix) in a folder that only the
// installation's user can create files in (not the shared temp folder,
// where any local user could take the name first).
#include <string>

#include "platform/file_handles.h"

namespace qen::platform {

class InstanceLock {
 public:
  enum class State { kAcquired, kHeld, kFailed };

  explicit InstanceLock(std::string path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // kHeld: another instance holds the lock. kFailed: the lock file could not
  // be made, opened or locked, or is not what it should be; error() says why.
  State state() const { return state_; }
  bool acquired() const { return state_ == State::kAcquired; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  void Release();

 private:
  std::string path_;
  State state_ = State::kFailed;
  std::string error_;
  UniqueFd fd_;
};

// The folder of the lock file: the service's runtime folder
// ($RUNTIME_DIRECTORY, its first entry) when set, else /run/qenexport in
// the packaged layout, else data_folder; as given, without a "/" added.
std::string InstanceLockFolder(const std::string& data_folder);

// Whether an instance holds the lock at path now. Only looks: the file is
// not created, and a lock taken to look is given back at once.
bool InstanceLockHeld(const std::string& path);

}  // namespace qen::platform
