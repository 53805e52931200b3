#include "db/engine_root.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <firebird/Interface.h>

#include "core/codepage.h"
#include "core/format.h"
#include "platform/file_handles.h"
#include "platform/system.h"

namespace qen {
namespace {

using platform::UniqueFd;

std::string& Note() {
  static std::string note;
  return note;
}

std::string Failed(const std::string& what) { return what + ": " + platform::LastErrorText(); }

// The names in a folder, "." and ".." left out.
bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
  DIR* d = opendir(folder.c_str());
  if (!d) return false;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(d);
  return true;
}

// Opens (making it when missing) the folder name below dir (AT_FDCWD: a
// path) as a folder of this user's that nobody else may enter; a link or
// another user's folder is refused.
std::string OpenOwnFolder(int dir, const std::string& name, UniqueFd* out) {
  if (mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) return Failed(name);
  UniqueFd fd(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Failed(name);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Failed(name);
  if (st.st_uid != geteuid()) return name + ": папка принадлежит другому пользователю";
  if ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0) return Failed(name);
  *out = std::move(fd);
  return "";
}

bool ReadAll(int fd, std::string* text) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

// A temporary name of this process in the folder, for an entry put in
// place by one rename (which replaces a link itself, never its target).
std::string TempName(const std::string& name) { return "." + name + ".new" + std::to_string(getpid()); }

// The file name below dir holds text, rewritten only when it differs.
std::string PutFile(int dir, const std::string& name, const std::string& text) {
  {
    UniqueFd old(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    std::string have;
    if (old && fstat(old.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        ReadAll(old.get(), &have) && have == text)
      return "";
  }
  const std::string temp = TempName(name);
  unlinkat(dir, temp.c_str(), 0);
  UniqueFd fd(openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Failed(name);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = Failed(name);
      unlinkat(dir, temp.c_str(), 0);
      return why;
    }
    done += static_cast<size_t>(n);
  }
  if (fd.Close() != 0 || renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    const std::string why = Failed(name);
    unlinkat(dir, temp.c_str(), 0);
    return why;
  }
  return "";
}

// The entry name below dir is a link to target, replaced when it is not.
std::string PutLink(int dir, const std::string& name, const std::string& target) {
  char have[PATH_MAX];
  const ssize_t n = readlinkat(dir, name.c_str(), have, sizeof have);
  if (n >= 0 && std::string(have, static_cast<size_t>(n)) == target) return "";
  const std::string temp = TempName(name);
  unlinkat(dir, temp.c_str(), 0);
  if (symlinkat(target.c_str(), dir, temp.c_str()) != 0) return Failed(name);
  if (renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    const std::string why = Failed(name);
    unlinkat(dir, temp.c_str(), 0);
    return why;
  }
  return "";
}

// The whole text of a file of the system's root.
bool ReadSystemFile(const std::string& path, std::string* text) {
  UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return in && ReadAll(in.get(), text);
}

std::string CopyFile(int dir, const std::string& name, const std::string& source) {
  std::string text;
  if (!ReadSystemFile(source, &text)) return Failed(source);
  return PutFile(dir, name, text);
}

// The key is set by a line of the configuration text that is not a
// comment (names are matched without regard to case, as the engine does).
bool SetsKey(const std::string& text, const std::string& key) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    line = line.substr(0, line.find('#'));
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq != std::string::npos && SameTextI(Trim(line.substr(0, eq)), key)) return true;
  }
  return false;
}

}  // namespace

std::string EngineRootConf(const std::string& system_conf, const std::string& system_text, const std::string& mode) {
  // A later line wins over the included file's.
  std::string conf = "include " + system_conf + "\nServerMode = " + mode + "\n";
  // SuperClassic gives each connection a cache of 256 pages unless told
  // otherwise; a run then reads again, from the file system, the pages of
  // the lots, products and indexes that Super's 2048 shared pages kept
  // (twice as long a run for the exports that sort or probe much). The
  // system's own value, when it has one, stands.
  if (mode == InstallationSettings::kEngineSuperClassic && !SetsKey(system_text, "DefaultDbCachePages"))
    conf += "DefaultDbCachePages = " + std::to_string(kEngineRootCachePages) + "\n";
  return conf;
}

std::string SystemFirebirdRoot() {
  // Debian's packages: the client library in /usr/lib/<arch>/, the root in
  // /usr/lib/<arch>/firebird/3.0. Looked up without starting the client.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Firebird::fb_get_master_interface), &info) == 0 || !info.dli_fname)
    return "";
  char real[PATH_MAX];
  if (!realpath(info.dli_fname, real)) return "";
  std::string lib(real);
  const std::string root = lib.substr(0, lib.find_last_of('/')) + "/firebird/3.0";
  return access((root + "/firebird.conf").c_str(), R_OK) == 0 ? root : "";
}

std::string MakeEngineRoot(const std::string& folder, const std::string& system_root, const std::string& mode) {
  std::vector<std::string> names, intl_names;
  if (!ListFolder(system_root, &names)) return Failed(system_root);
  UniqueFd root;
  if (std::string why = OpenOwnFolder(AT_FDCWD, folder, &root); !why.empty()) return why;
  for (const std::string& name : names) {
    const std::string source = system_root + "/" + name;
    std::string why;
    if (name == "firebird.conf") {
      std::string text;
      why = ReadSystemFile(source, &text) ? PutFile(root.get(), name, EngineRootConf(source, text, mode))
                                          : Failed(source);
    } else if (name == "intl") {
      UniqueFd intl;
      why = OpenOwnFolder(root.get(), name, &intl);
      if (why.empty() && !ListFolder(source, &intl_names)) why = Failed(source);
      for (size_t i = 0; why.empty() && i < intl_names.size(); ++i) {
        const std::string& entry = intl_names[i];
        const bool library = entry.size() > 3 && entry.compare(entry.size() - 3, 3, ".so") == 0;
        why = library ? CopyFile(intl.get(), entry, source + "/" + entry)
                      : PutLink(intl.get(), entry, source + "/" + entry);
      }
    } else {
      why = PutLink(root.get(), name, source);
    }
    if (!why.empty()) return folder + "/" + why;
  }
  return "";
}

void SetEmbeddedEngineRoot(const InstallationSettings& installation, const std::string& data_folder) {
  if (!installation.Embedded()) return;
  std::string folder = data_folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  folder += "fbroot";
  // A restart after a self-update inherits the variable: then it is ours.
  if (const char* given = std::getenv("FIREBIRD"); given && *given && folder != given) {
    Note() = "Ядро БД: настройки Firebird из FIREBIRD=" + std::string(given);
    return;
  }
  if (installation.engine_mode != InstallationSettings::kEngineSuperClassic) {
    unsetenv("FIREBIRD");
    Note() = "Ядро БД: настройки Firebird (QenDB.ini, [Db] EngineMode=" + installation.engine_mode + ")";
    return;
  }
  const std::string system_root = SystemFirebirdRoot();
  std::string why;
  if (system_root.empty()) {
    why = "не найдена папка Firebird рядом с библиотекой клиента";
  } else if (data_folder.empty() || !platform::MakeFolders(data_folder)) {
    why = "нет папки данных " + data_folder;
  } else {
    why = MakeEngineRoot(folder, system_root, installation.engine_mode);
  }
  if (!why.empty()) {
    // The engine's own configuration then: slower several at a time, the
    // same files.
    unsetenv("FIREBIRD");
    Note() = "Ядро БД: настройки Firebird, свои не созданы: " + why;
    return;
  }
  setenv("FIREBIRD", folder.c_str(), 1);
  Note() = "Ядро БД: " + installation.engine_mode + " (" + folder + "/firebird.conf)";
}

std::string EmbeddedEngineNote() { return Note(); }

}  // namespace qen
