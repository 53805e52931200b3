#include "export/delivery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "config/targets.h"
#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "core/paths.h"
#include "export/ftp_client.h"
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

// The error code at the end of a file routine's message ("... [13]").
int ErrorCodeOf(const std::string& message) {
  size_t close = message.rfind(']');
  size_t open = message.rfind('[', close);
  if (close == std::string::npos || open == std::string::npos || close == open + 1) return EIO;
  int code = 0;
  for (size_t i = open + 1; i < close; ++i) {
    if (message[i] < '0' || message[i] > '9') return EIO;
    code = code * 10 + (message[i] - '0');
  }
  return code;
}

// FTP timeouts in seconds from the environment (QEN_FTP_CONNECT_TIMEOUT,
// QEN_FTP_STALL_TIMEOUT): shorter ones for tests, longer ones for a very
// slow server. Without them the client's own defaults hold.
std::optional<int> TimeoutFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (!text) return std::nullopt;
  auto seconds = TryStrToInt(text);
  if (!seconds || *seconds < 1 || *seconds > 3600) return std::nullopt;
  return static_cast<int>(*seconds);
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

// Removes the temporaries of ours in folder that a killed copy left: plain
// files written before since and not held by a copy that runs now (every
// copy holds a lock on its temporary while it writes). Never raises.
void RemoveStaleTemporaries(const std::string& folder, std::time_t since) {
  platform::UniqueDir d(opendir(folder.c_str()));
  if (!d) return;
  const int dir = dirfd(d.get());
  std::vector<std::string> names;
  while (dirent* e = readdir(d.get()))
    if (IsOurTemporary(e->d_name)) names.push_back(e->d_name);
  for (const auto& name : names) {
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
void SetUpTargetClient(TFtpClient& client, const TFTPParam& ftp, const std::string& local_dir) {
  client.SetBatchMode(false);
  std::string host = ftp.FtpHost;
  const TFtpProtocol protocol = TargetProtocol(ftp, host);
  client.SetProtocol(protocol);
  // "name:2121" in Host gives the port, unless Port is set as well.
  client.SetHost(host);
  if (ftp.FtpPortSet) client.SetPort(ftp.FtpPort);
  if (auto seconds = TimeoutFromEnvironment("QEN_FTP_CONNECT_TIMEOUT")) client.SetConnectTimeout(*seconds);
  if (auto seconds = TimeoutFromEnvironment("QEN_FTP_STALL_TIMEOUT")) client.SetStallTimeout(*seconds);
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
  static std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(getpid())};
  char hex[16];
  std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
  return std::string(kTempPrefix) + name + "." + hex + std::string(kTempExt);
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
    probe = UniqueTempName(folder, std::string(kTempPrefix) + "check.", std::string(kTempExt));
    WriteFileBytes(probe, "qenexport -check\r\n");
  } catch (const Error& e) {
    if (!probe.empty()) unlink(probe.c_str());
    throw Error("Нет записи в папку выгрузки " + folder + " : " + e.what());
  }
  if (unlink(probe.c_str()) != 0)
    throw Error("Невозможно удалить файл " + probe + " : " + LastErrorText());
}

}  // namespace

void ProbeDelivery(const TParam& params, int t, const std::string& local_dir) {
  if (params.Targets[t].OutPath.empty()) throw Error("Не задан путь выгрузки для ИС " + TargetName(t));
  if (params.Targets[t].OutPath != "FTP") {
    ProbeFolder(params.Targets[t].OutPath);
    return;
  }
  const std::string probe = TemporaryName("check");
  try {
    WriteFileBytes(AddPathDelim(local_dir) + probe, "qenexport -check\r\n");
    TFtpClient client;
    SetUpTargetClient(client, params.Targets[t].FTP, local_dir);
    client.SetTmpFile(probe);
    client.ProbeUpload(probe, TemporaryName("check"));
  } catch (const std::exception& e) {
    unlink((AddPathDelim(local_dir) + probe).c_str());
    throw Error("Ошибка выгрузки на FTP сервер " + params.Targets[t].FTP.FtpHost + " : " + e.what());
  }
  unlink((AddPathDelim(local_dir) + probe).c_str());
}

void CopyFileIntoPlace(const std::string& source, const std::string& target) {
  const std::time_t started = std::time(nullptr);
  const std::string folder = ExtractFilePath(target);
  std::string tmp;
  platform::UniqueFd held;
  try {
    if (folder.empty()) throw Error(LastErrorText(ENOENT));  // no output folder configured
    RemoveStaleTemporaries(folder, started);
    tmp = UniqueTempName(folder, std::string(kTempPrefix) + ExtractFileName(target) + ".", std::string(kTempExt));
    // Held while the copy runs: another installation that delivers here
    // meanwhile leaves it alone.
    held.Reset(open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
    if (held) flock(held.get(), LOCK_EX | LOCK_NB);
    CopyFileOrRaise(source, tmp);
    RenameFileOrRaise(tmp, target);
  } catch (const Error& e) {
    if (!tmp.empty()) unlink(tmp.c_str());
    throw Error("Ошибка копирования файла " + source + " в " + target + ".\r\n" + LastErrorText(ErrorCodeOf(e.what())));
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
    ForceFolderNoRaise(folder);  // a folder that cannot be made shows in the copy error
    CopyFileIntoPlace(file, folder + name);
    TLogger::LogStrTime("Выгрузка данных завершена успешно : " + out_path_ + name);
  }

  void ReplaceFolderContents(const std::string& file, const std::string& path) override {
    const std::string destination = out_path_ + path;
    const std::string folder = ExtractFilePath(destination);
    ForceFolder(folder);
    ClearFolder(folder, false);
    CopyFileIntoPlace(file, destination);
    TLogger::LogStrTime("Выгрузка данных завершена успешно : " + destination);
  }

 private:
  std::string out_path_;
};

// The target's server; the protocol and the login are taken at each upload.
class FtpServer : public Destination {
 public:
  FtpServer(const TParam& params, int t) : params_(params), t_(t) {}

  void Deliver(const std::string& file, const std::string& sub_dir) override {
    UploadFileToFtp(params_, t_, file, sub_dir);
    TLogger::LogStrTime("Выгрузка данных завершена успешно : FTP : " + ExtractFileName(file));
  }

  void ReplaceFolderContents(const std::string&, const std::string&) override {
    throw Error("Замена содержимого папки на FTP не поддерживается : в OUTPATH укажите папку выгрузки");
  }

 private:
  const TParam& params_;
  int t_;
};

}  // namespace

std::unique_ptr<Destination> MakeDestination(const TParam& params, int t) {
  if (params.Targets[t].OutPath == "FTP") return std::make_unique<FtpServer>(params, t);
  return std::make_unique<LocalFolder>(params.Targets[t].OutPath);
}

void DeliverFile(const TParam& params, int t, const std::string& file_name, const std::string& sub_dir) {
  MakeDestination(params, t)->Deliver(file_name, sub_dir);
}

void UploadFileToFtp(const TParam& params, int t, const std::string& file_name, const std::string& sub_dir) {
  const std::string name = ExtractFileName(file_name);
  try {
    TFtpClient client;
    SetUpTargetClient(client, params.Targets[t].FTP, ExtractFilePath(file_name));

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
    TLogger::LogStrTime("Выгружен " + name);
  } catch (const std::exception& e) {
    throw Error("Ошибка выгрузки файла " + name + " " + e.what());
  }
}

}  // namespace qen
