/*
 * Answers questions about folders, user and machine, with environment variables winning over the
 * system where both are read, and makes folders. The executable's path is the base: ExeDir cuts
 * it, PackagedLayout compares the result with /usr/bin/, and ConfigDir and CommonAppDataDir choose
 * by that. Variables are read at each call, so a change shows at the next one. The one stored
 * value is the folder from SetConfigDir, a plain static that has to be set before other threads
 * read it.
 */
#include "platform/system.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace qen::platform {

std::string ExePath() {
  if (const char* p = std::getenv("QEN_EXE_PATH"); p && *p) return p;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "qenexport";
  return std::string(buf, static_cast<size_t>(n));
}

std::string ExeDir() {
  std::string p = ExePath();
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

std::string ExeNameWithoutExt() {
  std::string p = ExePath();
  auto slash = p.find_last_of('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  auto dot = name.find_last_of('.');
  // A leading dot belongs to the name: ".tool" stays whole, while "app.bin" gives "app" and
  // "app.1.2" gives "app.1".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

static std::string WithSlash(std::string s) {
  // Empty stays empty, because a slash added to it would name the root folder.
  if (!s.empty() && s.back() != '/') s.push_back('/');
  return s;
}

// An absolute form, so that the folder stays the same after a restart or a
// change of the current folder.
static std::string AbsoluteFolder(const std::string& dir) {
  if (dir.empty() || dir[0] == '/') return WithSlash(dir);
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return WithSlash(dir);
  std::string rel = dir;
  while (rel.rfind("./", 0) == 0) rel.erase(0, 2);
  // With /srv as the current folder, "./conf" gives "/srv/conf/" and "." gives "/srv/"; a leading
  // "../" is kept as it is.
  return WithSlash(WithSlash(cwd) + (rel == "." ? std::string() : rel));
}

static std::string& ConfigDirOverride() {
  static std::string dir;
  return dir;
}

// An empty dir clears the override, so that ConfigDir goes on to its other sources.
void SetConfigDir(const std::string& dir) { ConfigDirOverride() = dir.empty() ? dir : AbsoluteFolder(dir); }

bool PackagedLayout() { return ExeDir() == "/usr/bin/"; }

std::string ConfigDir() {
  if (!ConfigDirOverride().empty()) return ConfigDirOverride();
  if (const char* p = std::getenv("QEN_CONFIG_DIR"); p && *p) return AbsoluteFolder(p);
  if (PackagedLayout()) return kPackageConfigDir;
  return ExeDir();
}

bool RunningAsRoot() { return geteuid() == 0; }

std::string CommonAppDataDir() {
  if (const char* p = std::getenv("QEN_COMMON_APPDATA"); p && *p) return WithSlash(p);
  if (PackagedLayout()) return kPackageStateDir;
  if (access("/var/lib", W_OK) == 0) return "/var/lib/";
  if (const char* p = std::getenv("XDG_DATA_HOME"); p && *p) return WithSlash(p);
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (passwd* pw = getpwuid(geteuid())) home = pw->pw_dir;
  }
  return WithSlash(std::string(home ? home : "/tmp") + "/.local/share");
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return WithSlash(t && *t ? t : "/tmp");
}

std::string ComputerName() {
  char buf[256] = {};
  // The last byte stays zero, so the name ends inside the buffer even if a long one is cut.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string UserLogin() {
  if (passwd* pw = getpwuid(geteuid())) return pw->pw_name;
  return {};
}

int ProcessId() { return static_cast<int>(getpid()); }

uint64_t ThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

std::optional<std::tm> BootTime() {
  std::ifstream f("/proc/stat");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("btime ", 0) == 0) {
      std::time_t t = static_cast<std::time_t>(std::stoll(line.substr(6)));
      std::tm tm{};
      if (!localtime_r(&t, &tm)) return std::nullopt;
      return tm;
    }
  }
  return std::nullopt;
}

std::string LastErrorText(int err) { return std::string(std::strerror(err)) + " [" + std::to_string(err) + "]"; }
std::string LastErrorText() { return LastErrorText(errno); }

bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  auto is_dir = [](const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  size_t pos = 0;
  // For "/a/b/" path is in turn "", which is skipped, "/a", "/a/b" and "/a/b/", so a parent is
  // made before its child.
  while (pos <= folder.size()) {
    size_t next = folder.find('/', pos);
    if (next == std::string::npos) next = folder.size();
    const std::string path = folder.substr(0, next);
    if (!path.empty() && !is_dir(path)) {
      // EEXIST is let through, since another process may have made the folder after the check. If
      // a plain file holds the name, the next mkdir or the final is_dir fails instead.
      if (mkdir(path.c_str(), 0775) != 0 && errno != EEXIST) return false;
    }
    pos = next + 1;
  }
  return is_dir(folder);
}

}  // namespace qen::platform
