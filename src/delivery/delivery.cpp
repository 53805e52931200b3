#include "delivery/delivery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "core/paths.h"
#include "delivery/delivery_error.h"
#include "delivery/ftp_client.h"
#include "platform/file_handles.h"

namespace qen {

namespace {

// Parts of a sub-folder path, "\" or "/" separated, empty parts skipped.
std::vector<std::string> SubDirParts(const std::string& sub_dir) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : sub_dir + "/") {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  return parts;
}

// Our temporary names at a receiver: ".~qen.<name>.<12 hex digits>.tmp",
// hidden and recognisable, so that what a killed copy left can be told from
// anybody else's files.
constexpr std::string_view kTempPrefix = ".~qen.";
constexpr std::string_view kTempExt = ".tmp";
constexpr size_t kTempHex = 12;

bool IsOurTemporary(std::string_view name) {
  const size_t fixed = kTempPrefix.size() + 1 + kTempHex + kTempExt.size();
  if (name.size() <= fixed || name.substr(0, kTempPrefix.size()) != kTempPrefix ||
      name.substr(name.size() - kTempExt.size()) != kTempExt)
    return false;
  const size_t hex = name.size() - kTempExt.size() - kTempHex;
  if (name[hex - 1] != '.') return false;
  for (size_t i = hex; i < hex + kTempHex; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  return true;
}

// Removes the temporaries of ours in the folder open as dir that a killed
// copy left: plain files written before since and not held by a copy that
// runs now (every copy holds a lock on its temporary while it writes).
// folder names it in the log. Never raises.
void RemoveStaleTemporaries(int dir, const std::string& folder, std::time_t since) {
  for (const auto& name : FolderEntriesAt(dir)) {
    if (!IsOurTemporary(name)) continue;
    platform::UniqueFd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct stat st {};
    if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < since &&
        flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      if (unlinkat(dir, name.c_str(), 0) == 0) TLogger::LogStrTime("Удалён оставшийся временный файл " + folder + name);
    }
  }
}

// The protocol of a target: Host's "ftps://" or "sftp://" prefix (taken
// off host), else Protocol=, else plain FTP. A prefix and a Protocol that
// disagree, or a protocol we do not speak, is a settings error.
TFtpProtocol TargetProtocol(const TFTPParam& ftp, std::string& host) {
  std::optional<TFtpProtocol> by_prefix;
  for (auto [prefix, protocol] : {std::pair{"ftps://", TFtpProtocol::Ftps}, std::pair{"sftp://", TFtpProtocol::Sftp}}) {
    if (host.size() >= std::strlen(prefix) && SameTextI(host.substr(0, std::strlen(prefix)), prefix)) {
      host.erase(0, std::strlen(prefix));
      if (!host.empty() && host.back() == '/') host.pop_back();
      by_prefix = protocol;
    }
  }
  if (ftp.Protocol.empty()) return by_prefix.value_or(TFtpProtocol::Ftp);
  const std::optional<TFtpProtocol> by_key = ParseFtpProtocol(ftp.Protocol);
  if (!by_key) throw Error("Неизвестный протокол Protocol=" + ftp.Protocol + " (допустимы FTP, FTPS, SFTP)");
  if (by_prefix && *by_prefix != *by_key)
    throw Error("Протокол в Host=" + ftp.FtpHost + " не совпадает с Protocol=" + ftp.Protocol);
  return *by_key;
}

// The client for target t's server, as its settings say: protocol, host,
// port, login, RemoteDir, the delivery timeouts, TLS or SSH keys.
void SetUpTargetClient(TFtpClient& client, const DeliveryRecord& record, const std::string& local_dir) {
  const TFTPParam& ftp = record.FTP;
  client.SetBatchMode(false);
  std::string host = ftp.FtpHost;
  const TFtpProtocol protocol = TargetProtocol(ftp, host);
  client.SetProtocol(protocol);
  // "name:2121" in Host gives the port, unless Port is set as well.
  client.SetHost(host);
  if (ftp.FtpPortSet) client.SetPort(ftp.FtpPort);
  if (record.ConnectTimeout) client.SetConnectTimeout(*record.ConnectTimeout);
  if (record.StallTimeout) client.SetStallTimeout(*record.StallTimeout);
  client.SetUser(ftp.FtpUser);
  client.SetPass(ftp.FtpPassword);
  client.SetLocalDir(local_dir);
  client.SetFtpDir(ftp.FtpDir);
  if (protocol == TFtpProtocol::Ftps) {
    client.SetTlsVerify(ftp.TlsVerify);
    client.SetCaFile(ftp.CAFile);
    if (!ftp.TlsVerify)
      TLogger::LogStrTime("Внимание: проверка сертификата сервера FTPS " + client.Host() +
                          " отключена (TlsVerify=НЕТ)",
                          LogPriority::Warning);
  } else if (protocol == TFtpProtocol::Sftp) {
    client.SetKeyFile(ftp.KeyFile);
    client.SetKeyPassphrase(ftp.KeyPassphrase);
    client.SetKnownHosts(ftp.KnownHosts);
  }
}

// Our temporary name for name at a receiver, not yet taken there.
std::string TemporaryName(const std::string& name) {
  // One generator per thread: runs several at a time draw names at once.
  thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(getpid())};
  char hex[16];
  std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
  return std::string(kTempPrefix) + name + "." + hex + std::string(kTempExt);
}

// The system's reason for err; a full disk at the receiver may pass.
[[noreturn]] void RaiseErrno(int err = errno) { throw DeliveryError(LastErrorText(err), IsTransientErrno(err)); }

// A temporary of ours in the folder open as dir, created there and open for
// writing: O_EXCL and O_NOFOLLOW, so it is nobody else's file and no link.
struct Temporary {
  std::string name;
  platform::UniqueFd fd;
};

Temporary CreateTemporary(int dir, const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Temporary tmp{TemporaryName(name), {}};
    tmp.fd.Reset(openat(dir, tmp.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (tmp.fd) return tmp;
    if (errno != EEXIST) break;
  }
  RaiseErrno();
}

// Raises Error with the system's reason.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno();
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether name in dir is (not a link to) the file open as fd.
bool NameIsFile(int dir, const std::string& name, int fd) {
  struct stat at_name {}, ours {};
  return fstatat(dir, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &ours) == 0 &&
         SameFile(at_name, ours);
}

// The folder sub ("a\b" or "a/b") below base, open by descriptor so that
// nothing done inside it can be diverted. base itself is taken as the
// settings give it (it may be a link the administrator made) and made when
// missing; each folder of sub is entered without following a link and
// made when missing. A link, a file or ".." where one of those folders
// belongs raises Error naming it; any other failure gives no descriptor,
// with errno telling why.
platform::UniqueFd OpenFolderBelow(const std::string& base, const std::string& sub) {
  const std::string root = NormalizePath(base);
  ForceFolderNoRaise(root);  // a folder that cannot be made shows as errno below
  platform::UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string path = AddPathDelim(root);
  for (const auto& part : SubDirParts(sub)) {
    if (!dir) break;
    path += part;
    if (part == "..") throw Error("Недопустимая папка выгрузки " + path);
    if (mkdirat(dir.get(), part.c_str(), 0775) != 0 && errno != EEXIST) return {};
    platform::UniqueFd next(openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int err = errno;
      struct stat st {};
      if (fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw Error("Вместо папки " + path + " найдена символическая ссылка : через ссылку файлы не выгружаются");
      if (err == ENOTDIR) throw Error("Путь выгрузки " + path + " не является папкой");
      errno = err;
      return {};
    }
    dir = std::move(next);
    path += "/";
  }
  return dir;
}

// Copies source into the folder open as dir (named folder, with a trailing
// "/") under name: written into a temporary of ours there through the
// descriptor that made it, synced, and renamed over name, so that name
// shows either the file it had or the whole new one. With clear_in_way a
// folder standing at name is removed first. Raises Error with the reason.
void CopyIntoFolder(const std::string& source, int dir, const std::string& folder, const std::string& name,
                    bool clear_in_way) {
  RemoveStaleTemporaries(dir, folder, std::time(nullptr));
  // A file of our temporary folder, never a link planted there.
  platform::UniqueFd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) throw Error(LastErrorText());
  Temporary tmp = CreateTemporary(dir, name);
  try {
    // Held while the copy runs: another installation that delivers here
    // meanwhile leaves it alone.
    flock(tmp.fd.get(), LOCK_EX | LOCK_NB);
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = read(in.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error(LastErrorText());
      if (n == 0) break;
      WriteAll(tmp.fd.get(), std::string_view(buf, static_cast<size_t>(n)));
    }
    if (fsync(tmp.fd.get()) != 0) RaiseErrno();
    // Somebody who can write the folder may have put something else under
    // our temporary name: that is never renamed into place.
    const std::string replaced = "файл " + folder + tmp.name + " подменён во время записи";
    if (!NameIsFile(dir, tmp.name, tmp.fd.get())) throw Error(replaced);
    struct stat st {};
    if (clear_in_way && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      if (platform::UniqueFd in_way(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); in_way)
        ClearFolderAt(in_way.get(), {});
      unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
    if (renameat(dir, tmp.name.c_str(), dir, name.c_str()) != 0) throw Error(LastErrorText());
    if (!NameIsFile(dir, name, tmp.fd.get())) throw Error(replaced);
    if (fsync(dir) != 0 && errno != EINVAL) throw Error(LastErrorText());
  } catch (const Error&) {
    unlinkat(dir, tmp.name.c_str(), 0);
    throw;
  }
}

// "Ошибка копирования файла <source> в <target>.\r\n<reason>".
DeliveryError CopyError(const std::string& source, const std::string& target, const Error& reason) {
  return DeliveryError("Ошибка копирования файла " + source + " в " + target + ".\r\n" + reason.what(),
                       IsTransientFailure(reason));
}

// The output folder of a local delivery, tried with a probe file.
void ProbeFolder(const std::string& out_path) {
  const std::string folder = AddPathDelim(NormalizePath(out_path));
  // Named without the trailing "/", so that a file there is found as a file.
  std::string parent = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
  struct stat st {};
  if (stat(parent.c_str(), &st) != 0) {
    // Missing: the first delivery makes it, when the nearest folder that
    // exists above it lets the program.
    const int missing = errno;
    for (;;) {
      const size_t slash = parent.rfind('/');
      parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
      if (stat(parent.c_str(), &st) == 0 || parent == "." || parent == "/") break;
    }
    int err = stat(parent.c_str(), &st) != 0 ? errno : !S_ISDIR(st.st_mode) ? ENOTDIR : 0;
    if (!err && access(parent.c_str(), W_OK | X_OK) != 0) err = errno;
    if (err)
      throw Error("Папка выгрузки " + folder + " не существует (" + LastErrorText(missing) +
                  ") и не может быть создана в " + parent + " : " + LastErrorText(err));
    return;
  }
  if (!S_ISDIR(st.st_mode)) throw Error("Путь выгрузки " + parent + " не является папкой");
  std::string probe;
  try {
    platform::UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) throw Error(LastErrorText());
    Temporary tmp = CreateTemporary(dir.get(), "check");
    probe = tmp.name;
    WriteAll(tmp.fd.get(), "qenexport -check\r\n");
    if (tmp.fd.Close() != 0) throw Error(LastErrorText());
    if (unlinkat(dir.get(), probe.c_str(), 0) != 0)
      throw Error("Невозможно удалить файл " + folder + probe + " : " + LastErrorText());
  } catch (const Error& e) {
    if (!probe.empty()) unlink((folder + probe).c_str());
    throw Error("Нет записи в папку выгрузки " + folder + " : " + e.what());
  }
}

}  // namespace

void ProbeDelivery(const DeliveryRecord& record, const std::string& local_dir) {
  if (record.OutPath.empty()) throw Error("Не задан путь выгрузки для ИС " + record.Name);
  if (record.OutPath != "FTP") {
    ProbeFolder(record.OutPath);
    return;
  }
  const std::string probe = TemporaryName("check");
  try {
    WriteFileBytes(AddPathDelim(local_dir) + probe, "qenexport -check\r\n");
    TFtpClient client;
    SetUpTargetClient(client, record, local_dir);
    client.SetTmpFile(probe);
    client.ProbeUpload(probe, TemporaryName("check"));
  } catch (const std::exception& e) {
    unlink((AddPathDelim(local_dir) + probe).c_str());
    throw Error("Ошибка выгрузки на FTP сервер " + record.FTP.FtpHost + " : " + e.what());
  }
  unlink((AddPathDelim(local_dir) + probe).c_str());
}

void CopyFileIntoPlace(const std::string& source, const std::string& target) {
  const std::string folder = ExtractFilePath(target);
  try {
    if (folder.empty()) throw Error(LastErrorText(ENOENT));  // no output folder configured
    platform::UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) throw Error(LastErrorText());
    CopyIntoFolder(source, dir.get(), folder, ExtractFileName(target), false);
  } catch (const Error& e) {
    throw CopyError(source, target, e);
  }
}

namespace {

// The target's output folder.
class LocalFolder : public Destination {
 public:
  explicit LocalFolder(std::string out_path) : out_path_(std::move(out_path)) {}

  void Deliver(const std::string& file, const std::string& sub_dir) override {
    const std::string name = ExtractFileName(file);
    const std::string folder =
        out_path_.empty() ? std::string() : AddPathDelim(AddPathDelim(out_path_) + NormalizePath(sub_dir));
    try {
      if (out_path_.empty()) throw Error(LastErrorText(ENOENT));  // no output folder configured
      platform::UniqueFd dir = OpenFolderBelow(out_path_, sub_dir);
      if (!dir) throw Error(LastErrorText());
      CopyIntoFolder(file, dir.get(), folder, name, false);
    } catch (const Error& e) {
      throw CopyError(file, folder + name, e);
    }
    TLogger::LogStrTime("Выгрузка данных завершена успешно : " + out_path_ + name);
  }

  // The new file goes into place first and the rest of the folder only
  // then: a run that fails or is killed at any moment leaves the receiver
  // the file it had or the new one, never an empty folder.
  void ReplaceFolderContents(const std::string& file, const std::string& path) override {
    const std::string destination = out_path_ + path;
    const std::string folder = ExtractFilePath(destination);
    const std::string name = ExtractFileName(destination);
    platform::UniqueFd dir = OpenFolderBelow(out_path_, ExtractFilePath(NormalizePath(path)));
    if (!dir) throw Error("Не удалось создать папку " + folder + " : " + LastErrorText());
    try {
      CopyIntoFolder(file, dir.get(), folder, name, true);
    } catch (const Error& e) {
      throw CopyError(file, destination, e);
    }
    ClearFolderAt(dir.get(), name);
    TLogger::LogStrTime("Выгрузка данных завершена успешно : " + destination);
  }

 private:
  std::string out_path_;
};

// The target's server; the protocol and the login are checked at each upload.
class FtpServer : public Destination {
 public:
  explicit FtpServer(const DeliveryRecord& record) : record_(record) {}

  void Deliver(const std::string& file, const std::string& sub_dir) override {
    reply_.clear();
    UploadFileToFtp(record_, file, sub_dir, &reply_);
    TLogger::LogStrTime("Выгрузка данных завершена успешно : FTP : " + ExtractFileName(file));
  }

  void ReplaceFolderContents(const std::string&, const std::string&) override {
    throw Error("Замена содержимого папки на FTP не поддерживается : в OUTPATH укажите папку выгрузки");
  }

  std::string LastReply() const override { return reply_; }

 private:
  DeliveryRecord record_;
  std::string reply_;
};

}  // namespace

std::unique_ptr<Destination> MakeDestination(const DeliveryRecord& record) {
  if (record.OutPath == "FTP") return std::make_unique<FtpServer>(record);
  return std::make_unique<LocalFolder>(record.OutPath);
}

void DeliverFile(const DeliveryRecord& record, const std::string& file_name, const std::string& sub_dir) {
  MakeDestination(record)->Deliver(file_name, sub_dir);
}

void UploadFileToFtp(const DeliveryRecord& record, const std::string& file_name, const std::string& sub_dir,
                     std::string* reply) {
  const std::string name = ExtractFileName(file_name);
  try {
    TFtpClient client;
    SetUpTargetClient(client, record, ExtractFilePath(file_name));

    std::string current = client.FtpDir();
    for (const auto& part : SubDirParts(sub_dir)) {
      client.UpdateFileList("", "*.*");
      bool exists = false;
      for (const auto& entry : client.FileList()) exists = exists || entry.FileName == part;
      const std::string path = current == "/" ? "/" + part : current + "/" + part;
      if (!exists) {
        client.CreateDir(part);
        TLogger::LogStrTime("Создан каталог : " + path);
      }
      current = path;
      client.SetFtpDir(current);
    }

    TLogger::LogStrTime(" *Выгрузка данных на FTP сервер " + client.Host() + " каталог " + current + " ...");
    client.SetTmpFile("$$$" + ChangeFileExt(name, ".tmp"));
    client.PutFile(file_name, name);
    if (reply) *reply = client.LastReply();
    TLogger::LogStrTime("Выгружен " + name);
  } catch (const std::exception& e) {
    throw DeliveryError("Ошибка выгрузки файла " + name + " " + e.what(), IsTransientFailure(e));
  }
}

bool IsTransientErrno(int err) { return err == ENOSPC || err == EDQUOT; }

}  // namespace qen
