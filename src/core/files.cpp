#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "core/error.h"
#include "core/codepage.h"
#include "core/format.h"
#include "core/paths.h"
#include "platform/file_handles.h"
#include "platform/system.h"

namespace qen {

namespace {

// Copies source to target (replacing it); returns errno or 0.
int CopyFileBytes(const std::string& source, const std::string& target) {
  platform::UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno;
  struct stat st{};
  fstat(in.get(), &st);
  platform::UniqueFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, (st.st_mode & 0777) | 0600));
  if (!out) return errno;
  char buf[1 << 16];
  int err = 0;
  while (true) {
    ssize_t n = read(in.get(), buf, sizeof buf);
    if (n < 0) { if (errno == EINTR) continue; err = errno; break; }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out.get(), buf + off, static_cast<size_t>(n - off));
      if (w < 0) { if (errno == EINTR) continue; err = errno; break; }
      off += w;
    }
    if (err) break;
  }
  in.Reset();
  if (out.Close() != 0 && !err) err = errno;
  return err;
}

}  // namespace

void CopyFileOrRaise(const std::string& source, const std::string& target) {
  if (int err = CopyFileBytes(source, target))
    throw Error("Ошибка копирования файла " + source + " в " + target + ".\r\n" + LastErrorText(err));
}

void RenameFileOrRaise(const std::string& source, const std::string& target) {
  if (std::rename(source.c_str(), target.c_str()) == 0) return;
  int err = errno;
  if (err == EXDEV) {
    // Another volume: copy beside the target, then move into place.
    std::string tmp = target + ".~tmp";
    err = CopyFileBytes(source, tmp);
    if (!err && std::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
    if (!err) { unlink(source.c_str()); return; }
    unlink(tmp.c_str());
  }
  throw Error("Ошибка переименования файла " + source + " в " + target + ":\r\n" + LastErrorText(err) + ".");
}

void DeleteFileOrRaise(const std::string& file_name) {
  if (unlink(file_name.c_str()) != 0)
    throw Error("Ошибка удаления файла " + file_name + " : " + LastErrorText() + ".");
}

bool ForceFolderNoRaise(const std::string& folder) {
  return platform::MakeFolders(NormalizePath(folder));
}

void ForceFolder(const std::string& folder) {
  if (!ForceFolderNoRaise(folder)) throw Error("Не удалось создать папку " + folder);
}

std::vector<std::string> FolderEntriesAt(int dir) {
  std::vector<std::string> names;
  platform::UniqueFd listing(dup(dir));
  platform::UniqueDir d(listing ? fdopendir(listing.get()) : nullptr);
  if (!d) return names;
  listing.Release();  // the listing owns it now
  rewinddir(d.get());  // a copy of dir shares its place: start from the top
  while (dirent* e = readdir(d.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

// Works by descriptor from the folder down, so a link is removed itself and
// never followed, wherever it points.
void ClearFolderAt(int dir, const std::string& keep) {
  for (const auto& name : FolderEntriesAt(dir)) {
    if (name == keep) continue;
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      if (platform::UniqueFd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); sub)
        ClearFolderAt(sub.get(), {});
      unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dir, name.c_str(), 0);
    }
  }
}

void ClearFolder(const std::string& folder, bool remove_self) {
  if (folder.empty()) return;  // never guess a folder to clear
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();  // a trailing "/" would follow a link
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;  // a missing folder stays missing
  if (!S_ISDIR(st.st_mode)) {
    // A link or a file where the folder belongs: it goes, and a folder that
    // is to stay becomes a real one.
    if (unlink(path.c_str()) == 0 && !remove_self) mkdir(path.c_str(), 0775);
    return;
  }
  if (platform::UniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); dir)
    ClearFolderAt(dir.get(), {});
  if (remove_self) rmdir(path.c_str());
}

void ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list) {
  const std::string base = AddPathDelim(folder);
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base.empty() ? "." : base, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (FileExists(base + name) && MatchesMask(name, mask)) found.push_back(std::move(name));
  }
  std::sort(found.begin(), found.end());
  for (auto& name : found) {
    bool dup = std::any_of(list.begin(), list.end(), [&](const std::string& s) { return SameTextI(s, name); });
    if (!dup) list.push_back(name);
  }
}

// Links are followed; a name that cannot be looked at is no file.
bool FileExists(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool DirectoryExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::status(path, ec));
}

std::string UniqueTempName(const std::string& folder, const std::string& prefix, const std::string& ext) {
  thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(getpid())};
  std::string base = AddPathDelim(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    std::string name = base + prefix + buf + ext;
    // Reserve the name so that no one else can take it.
    if (platform::UniqueFd(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644))) return name;
    if (errno != EEXIST) break;
  }
  throw Error("Невозможно создать временный файл в папке " + folder + " : " + LastErrorText());
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  // Never through a link: the file is ours, whoever planted a link there.
  platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) throw Error("Невозможно создать файл " + path + " : " + LastErrorText());
  while (!bytes.empty()) {
    const ssize_t n = write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("Ошибка записи файла " + path + " : " + LastErrorText());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (fd.Close() != 0) throw Error("Ошибка записи файла " + path + " : " + LastErrorText());
}

void CopyFileMode(const std::string& model, const std::string& file) {
  struct stat st {};
  if (stat(model.c_str(), &st) != 0 || chmod(file.c_str(), st.st_mode & 07777) != 0)
    throw Error("Невозможно установить права файла " + file + " : " + LastErrorText());
}

}  // namespace qen
