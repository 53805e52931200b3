#include "export/delivery.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "core/mixfunc.h"
#include "export/ftp_client.h"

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

}  // namespace

void CopyFileIntoPlace(const std::string& source, const std::string& target) {
  const std::string folder = ExtractFilePath(target);
  std::string tmp;
  try {
    if (folder.empty()) throw Error(LastErrorText(ENOENT));  // no output folder configured
    tmp = UniqueTempName(folder, "~" + ExtractFileName(target) + ".", ".tmp");
    CopyFileOrRaise(source, tmp);
    RenameFileOrRaise(tmp, target);
  } catch (const Error& e) {
    if (!tmp.empty()) unlink(tmp.c_str());
    throw Error("Ошибка копирования файла " + source + " в " + target + ".\r\n" + LastErrorText(ErrorCodeOf(e.what())));
  }
}

void DeliverFile(const TParam& params, int t, const std::string& file_name, const std::string& sub_dir) {
  const std::string name = ExtractFileName(file_name);
  if (params.OutPath[t] == "FTP") {
    UploadFileToFtp(params, t, file_name, sub_dir);
    TLogger::LogStrTime("Выгрузка данных завершена успешно : FTP : " + name);
    return;
  }
  const std::string out_path = params.OutPath[t];
  const std::string folder = out_path.empty() ? std::string() : AddPathDelim(AddPathDelim(out_path) + NormalizePath(sub_dir));
  ForceFolderNoRaise(folder);  // a folder that cannot be made shows in the copy error
  CopyFileIntoPlace(file_name, folder + name);
  TLogger::LogStrTime("Выгрузка данных завершена успешно : " + out_path + name);
}

void UploadFileToFtp(const TParam& params, int t, const std::string& file_name, const std::string& sub_dir) {
  const std::string name = ExtractFileName(file_name);
  try {
    const TFTPParam& ftp = params.FTP[t];
    TFtpClient client;
    client.SetBatchMode(false);
    // "name:2121" in Host gives the port, unless Port is set as well.
    client.SetHost(ftp.FtpHost);
    if (ftp.FtpPortSet) client.SetPort(ftp.FtpPort);
    if (auto seconds = TimeoutFromEnvironment("QEN_FTP_CONNECT_TIMEOUT")) client.SetConnectTimeout(*seconds);
    if (auto seconds = TimeoutFromEnvironment("QEN_FTP_STALL_TIMEOUT")) client.SetStallTimeout(*seconds);
    client.SetUser(ftp.FtpUser);
    client.SetPass(ftp.FtpPassword);
    client.SetLocalDir(ExtractFilePath(file_name));
    client.SetFtpDir(ftp.FtpDir);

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
