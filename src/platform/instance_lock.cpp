#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system.h"

namespace qen::platform {

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) {
  auto fail = [this](const std::string& why) {
    error_ = "Не удалось занять файл блокировки " + path_ + " : " + why;
    state_ = State::kFailed;
  };
  // A folder that cannot be made shows in the open error.
  if (auto slash = path_.find_last_of('/'); slash != std::string::npos) MakeFolders(path_.substr(0, slash + 1));
  // Never through a link: the lock must not create or lock someone else's file.
  UniqueFd fd(open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    fail(LastErrorText());
    return;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    fail(LastErrorText(errno));
    return;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    fail(S_ISREG(st.st_mode) ? "файл принадлежит другому пользователю" : "это не обычный файл");
    return;
  }
  // A file left by an older version may be readable by all: then anybody
  // could open and lock it.
  if ((st.st_mode & 077) != 0) fchmod(fd.get(), 0600);
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      state_ = State::kHeld;
      return;
    }
    fail(LastErrorText(err));
    return;
  }
  fd_ = std::move(fd);
  state_ = State::kAcquired;
}

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release() {
  if (fd_) {
    flock(fd_.get(), LOCK_UN);
    fd_.Reset();
  }
}

std::string InstanceLockFolder(const std::string& data_folder) {
  if (const char* runtime = std::getenv("RUNTIME_DIRECTORY"); runtime && *runtime) {
    std::string first(runtime);
    first = first.substr(0, first.find(':'));
    if (!first.empty()) return first;
  }
  // Where the package's unit keeps it, so that a shell start sees the service.
  if (PackagedLayout()) return kPackageRuntimeDir;
  return data_folder;
}

bool InstanceLockHeld(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  // Closing gives back a shared lock taken here.
  return fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && flock(fd.get(), LOCK_SH | LOCK_NB) != 0 &&
         errno == EWOULDBLOCK;
}

}  // namespace qen::platform
