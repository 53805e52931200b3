/*
 * Wraps POSIX calls for copying, renaming, clearing and listing files, edits paths and short
 * strings as text, reads version markers out of executables and holds the command line. The
 * routines that raise turn errno into an Error, while clearing and listing pass over what they
 * cannot open or delete. Descriptors sit in owning handles, so early returns and exceptions close
 * them. Path text may carry "\" as a separator; NormalizePath turns it into "/", and AddPathDelim
 * builds on that for the routines that join a folder and a name. The command line has to be set
 * before FindSwitch can find anything in it.
 */
#include "core/mixfunc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "core/codepage.h"
#include "core/error.h"
#include "core/format.h"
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
  // The mode is the source's permission bits plus owner read and write, less the umask: a 0444
  // source asks for 0644. It counts when open creates the file; an existing target keeps its own
  // mode.
  platform::UniqueFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, (st.st_mode & 0777) | 0600));
  if (!out) return errno;
  char buf[1 << 16];
  int err = 0;
  while (true) {
    ssize_t n = read(in.get(), buf, sizeof buf);
    if (n < 0) { if (errno == EINTR) continue; err = errno; break; }
    if (n == 0) break;
    // write may take fewer bytes than asked. If 65536 were read and 40000 written, the next turn
    // writes the other 25536 from offset 40000.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out.get(), buf + off, static_cast<size_t>(n - off));
      // This break leaves the inner loop alone; the check of err after it ends the outer one.
      if (w < 0) { if (errno == EINTR) continue; err = errno; break; }
      off += w;
    }
    if (err) break;
  }
  in.Reset();
  // Some file systems report a failed write as late as close, so its result counts too. An earlier
  // error is kept, being the first cause.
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
  // Saved at once, because later calls may overwrite errno.
  int err = errno;
  if (err == EXDEV) {
    // Another volume: copy beside the target, then move into place.
    std::string tmp = target + ".~tmp";
    // The old target stays whole while the copy runs. The temporary file lies in the same folder,
    // so the second rename does not cross volumes.
    err = CopyFileBytes(source, tmp);
    if (!err && std::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
    // The source goes only after the new file is in place, so a failed copy loses nothing.
    if (!err) { unlink(source.c_str()); return; }
    // Reached when the copy or the second rename failed: a partial temporary file must not stay
    // behind.
    unlink(tmp.c_str());
  }
  throw Error("Ошибка переименования файла " + source + " в " + target + ":\r\n" + LastErrorText(err) + ".");
}

// A file that is already missing raises too, as does a folder, which unlink does not remove.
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

namespace {

// Empties the folder open as dir. Works by descriptor from the folder down,
// so a link is removed itself and never followed, wherever it points.
void ClearFolderAt(int dir) {
  // Names are collected before anything is deleted, since readdir does not define what it returns
  // for a folder that changes meanwhile. The inner block also closes the listing before the
  // recursion, so a level keeps just dir open.
  std::vector<std::string> names;
  {
    // fdopendir takes over the descriptor it gets, and closing the listing closes it. The
    // duplicate keeps dir usable for the calls below.
    platform::UniqueFd listing(dup(dir));
    platform::UniqueDir d(listing ? fdopendir(listing.get()) : nullptr);
    if (!d) return;
    listing.Release();  // the listing owns it now
    while (dirent* e = readdir(d.get())) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  }
  for (const auto& name : names) {
    struct stat st {};
    // Without following links, a link to a folder does not count as a folder here and goes to the
    // plain unlink below.
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if the entry has become a link since fstatat looked at it.
      if (platform::UniqueFd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); sub)
        ClearFolderAt(sub.get());
      // Removes the folder only if it is empty by now; one that still holds something stays, and
      // the loop goes on.
      unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dir, name.c_str(), 0);
    }
  }
}

}  // namespace

void ClearFolder(const std::string& folder, bool remove_self) {
  if (folder.empty()) return;  // never guess a folder to clear
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();  // a trailing "/" would follow a link
  struct stat st {};
  // lstat looks at the name itself, so a link to a folder is handled as a link below and its
  // destination is left alone.
  if (lstat(path.c_str(), &st) != 0) return;  // a missing folder stays missing
  if (!S_ISDIR(st.st_mode)) {
    // A link or a file where the folder belongs: it goes, and a folder that
    // is to stay becomes a real one.
    if (unlink(path.c_str()) == 0 && !remove_self) mkdir(path.c_str(), 0775);
    return;
  }
  if (platform::UniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); dir)
    ClearFolderAt(dir.get());
  // rmdir refuses a folder that is not empty, so whatever could not be deleted keeps its folder as
  // well.
  if (remove_self) rmdir(path.c_str());
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  // "*.*" matches names without a dot too, as on Windows.
  if (mask == "*.*" || mask == "*") return true;
  // Compared as characters, so that "?" stands for one Cyrillic letter too.
  const std::u32string n = Utf8Decode(Utf8Upper(name)), m = Utf8Decode(Utf8Upper(mask));
  // star is the place of the last "*" in the mask, mark the place in the name where the text after
  // that star is being tried. On a mismatch the star swallows one more character and the rest of
  // the mask is tried again. "AAB" against "*AB": the first "A" fits, the second is not "B", so
  // mark moves to 1 and "AB" fits from there.
  size_t ni = 0, mi = 0, star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == '?' || m[mi] == n[ni])) { ++ni; ++mi; }
    else if (mi < m.size() && m[mi] == '*') { star = mi++; mark = ni; }
    else if (star != std::string::npos) { mi = star + 1; ni = ++mark; }
    else return false;
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  // Mask characters left over besides stars mean no match: "AB" does not fit "AB?".
  return mi == m.size();
}

void ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list) {
  std::string base = AddPathDelim(folder);
  // An empty folder means the current one; base stays empty, so the names below are relative to it
  // as well.
  platform::UniqueDir d(opendir(base.empty() ? "." : base.c_str()));
  if (!d) return;
  std::vector<std::string> found;
  while (dirent* e = readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // stat follows links: a link to a file is listed, a link to a folder or to nothing is skipped.
    if (stat((base + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (!MatchesMask(name, mask)) continue;
    found.push_back(name);
  }
  d.reset();
  // readdir gives no useful order. Just the new names are sorted, by bytes; what list held before
  // stays in front.
  std::sort(found.begin(), found.end());
  for (auto& name : found) {
    // list grows during the loop, so names of one folder that differ only in case count as
    // duplicates too: of "A.TXT" and "a.txt" the first in byte order, "A.TXT", is added.
    bool dup = std::any_of(list.begin(), list.end(), [&](const std::string& s) { return SameTextI(s, name); });
    if (!dup) list.push_back(name);
  }
}

std::string NormalizePath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string AddPathDelim(std::string_view folder) {
  if (folder.empty()) return {};
  std::string f = NormalizePath(folder);
  if (f.back() != '/') f.push_back('/');
  return f;
}

// Cuts after the last separator and leaves the text as written, so this result plus
// ExtractFileName gives the whole path again. ChangeFileExt relies on that.
std::string ExtractFilePath(std::string_view path) {
  auto p = path.find_last_of("/\\");
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string ExtractFileName(std::string_view path) {
  auto p = path.find_last_of("/\\");
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

// Looks for the dot in the name alone, so "a.d/file" has no extension; "x.tar.gz" gives ".gz".
std::string ExtractFileExt(std::string_view path) {
  std::string name = ExtractFileName(path);
  auto dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// ext brings its own dot: "a.b/c.txt" with ".bak" gives "a.b/c.bak". An empty ext strips the old
// one, and a name without a dot gets ext appended.
std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::string name = ExtractFileName(path);
  std::string dir = ExtractFilePath(path);
  auto dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return dir + name + std::string(ext);
}

// Whatever exists and is not a folder counts, links being followed.
bool FileExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the file, empty, and returns its name; removing it is the caller's task.
std::string UniqueTempName(const std::string& folder, const std::string& prefix, const std::string& ext) {
  static std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(getpid())};
  std::string base = AddPathDelim(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char buf[32];
    // 48 random bits as 12 hex digits, padded with zeros, so the names have equal length.
    std::snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    std::string name = base + prefix + buf + ext;
    // Reserve the name so that no one else can take it.
    if (platform::UniqueFd(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644))) return name;
    // A taken name is worth another try; another error, such as a missing folder, would just
    // repeat.
    if (errno != EEXIST) break;
  }
  throw Error("Невозможно создать временный файл в папке " + folder + " : " + LastErrorText());
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw Error("Невозможно создать файл " + path + " : " + LastErrorText());
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // close flushes the buffer, so a full disk may show up no earlier than here. The check has to
  // follow it.
  f.close();
  if (!f) throw Error("Ошибка записи файла " + path + " : " + LastErrorText());
}

// Empty text gets no delimiter, so a list can be built by AddDelim(list, ",") + item without a
// leading comma.
std::string AddDelim(std::string_view s, std::string_view delim) {
  if (s.empty()) return {};
  return std::string(s) + std::string(delim);
}

std::string ReplaceChars(std::string_view s, std::string_view chars, char new_char) {
  std::string out(s);
  for (char& c : out)
    if (chars.find(c) != std::string_view::npos) c = new_char;
  return out;
}

std::string RemoveChars(std::string_view s, std::string_view chars) {
  std::string out;
  for (char c : s)
    if (chars.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

int64_t VersionToInt64(std::string_view text) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '.') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  if (parts.size() != 4) return 0;
  uint64_t r = 0;
  const int shifts[] = {48, 32, 16, 0};
  for (int i = 0; i < 4; ++i) {
    // A part that is not a number counts as 0; the other parts still go in.
    int64_t v = TryStrToInt(parts[i]).value_or(0);
    r |= static_cast<uint64_t>(v) << shifts[i];  // a part above 65535 spills over, as bit-wise or does
  }
  return static_cast<int64_t>(r);
}

// Our executables carry their version as a marker string; a file without
// the marker has no version, like a Windows file without a resource.
namespace {
constexpr char kMarker[] = "QEN-FILE-VERSION=";
constexpr size_t kMarkerLength = sizeof kMarker - 1;

// The version after the first complete marker in data: digits and points
// ended by a zero byte.
std::string VersionAfterMarker(std::string_view data) {
  const char* const begin = data.data();
  const char* const end = begin + data.size();
  for (const char* p = begin; p < end;) {
    // memmem searches by length, as an executable is full of zero bytes that would stop a string
    // search.
    const void* hit = memmem(p, static_cast<size_t>(end - p), kMarker, kMarkerLength);
    if (!hit) break;
    const char* start = static_cast<const char*>(hit) + kMarkerLength;
    const char* q = start;
    while (q < end && ((*q >= '0' && *q <= '9') || *q == '.')) ++q;
    // kMarker itself lies in the executable with no digits after it; q > start passes over it, and
    // the search goes on behind it. A version cut off by the end of data is not taken either.
    if (q > start && q < end && *q == '\0') return std::string(start, q);
    p = start;
  }
  return {};
}
}  // namespace
extern const char kQenFileVersionMarker[];
// The text before the version must stay equal to kMarker, or VersionAfterMarker finds nothing. The
// attribute keeps the array in the object file even if nothing refers to it.
__attribute__((used)) const char kQenFileVersionMarker[] = "QEN-FILE-VERSION=" QEN_VERSION;

// The marker as the loaded image holds it, read once. The compiler must not
// fold it into QEN_VERSION: a build whose marker was changed in the file
// (as the update tests do) reports the changed version.
const std::string& OwnFileVersion() {
  static const std::string version = [] {
    const char* p = kQenFileVersionMarker;
    // The empty statement claims to change p, so the compiler cannot assume what it points to and
    // has to read the bytes at run time.
    asm volatile("" : "+r"(p));
    // The + 1 takes in the closing zero byte, which VersionAfterMarker demands after the digits.
    return VersionAfterMarker(std::string_view(p, strlen(p) + 1));
  }();
  return version;
}

std::string GetFileVersion(const std::string& file_name) {
  // Device and inode together identify a file whatever path or link leads to it. An executable put
  // in place of the running one has another inode, so it is read from disk.
  struct stat file {}, self {};
  if (stat(file_name.c_str(), &file) != 0) return {};
  // The running program's own file: its version is in memory already.
  if (stat("/proc/self/exe", &self) == 0 && file.st_dev == self.st_dev && file.st_ino == self.st_ino)
    return OwnFileVersion();
  platform::UniqueFd fd(open(file_name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string version;
  struct stat st {};
  // mmap refuses a length of 0, so an empty file is left out here and has no version.
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data != MAP_FAILED) {
      // The result is a copy, so it outlives the mapping that is undone next.
      version = VersionAfterMarker(std::string_view(static_cast<const char*>(data), size));
      munmap(data, size);
    }
  }
  return version;
}

namespace {
// Built at the first call, so it does not depend on the order in which globals are initialised.
std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void SetCommandLine(const std::vector<std::string>& args) { Args() = args; }
const std::vector<std::string>& CommandLineArgs() { return Args(); }

int FindSwitch(std::string_view name) {
  const auto& a = Args();
  // Element 0 is passed over, which leaves 0 free to mean absent.
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& p = a[i];
    // The length test comes first: it makes sure that p[0] exists, and it keeps "-name=value" from
    // matching "name".
    if (p.size() == name.size() + 1 && (p[0] == '-' || p[0] == '/') && SameTextI(p.substr(1), name))
      return static_cast<int>(i);
  }
  return 0;
}

std::string GetComputerNameStr() {
  std::string n = platform::ComputerName();
  return n.size() > 255 ? n.substr(0, 255) : n;
}

void CopyFileMode(const std::string& model, const std::string& file) {
  struct stat st {};
  // 07777 takes the set-id and sticky bits along with the access bits. chmod ignores the umask,
  // unlike the mode given to open when a file is copied.
  if (stat(model.c_str(), &st) != 0 || chmod(file.c_str(), st.st_mode & 07777) != 0)
    throw Error("Невозможно установить права файла " + file + " : " + LastErrorText());
}

}  // namespace qen
