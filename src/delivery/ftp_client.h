#pragma once
// FTP client of the deliveries, over libcurl in passive mode.
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "delivery/curl_handles.h"
#include "platform/file_handles.h"

namespace qen {

// One entry of a remote listing (files and directories alike).
struct TFtpFile {
  std::string FileName;
  DateTime FileTime;  // local time, to two seconds; DateTime::Zero() when unknown
  int64_t FileSize = 0;
};

// The entries of the last listing.
using TFtpFileList = std::vector<TFtpFile>;

// How the files travel: plain FTP, FTP with explicit TLS (AUTH TLS, data
// connections protected as well) or SSH file transfer.
enum class TFtpProtocol { Ftp, Ftps, Sftp };

// "FTP", "FTPS", "SFTP" in any case; nothing for any other text.
std::optional<TFtpProtocol> ParseFtpProtocol(const std::string& text);

// Entries of a listing: MLSD lines, or LIST lines in the "ls -l" or the
// Windows style. "." and ".." are left out, and so is every line that is
// none of these: a server's listing is read by hand, in time linear in its
// length, whatever it holds.
std::vector<TFtpFile> ParseFtpListing(const std::string& data, bool mlsd);

// "out\price\" -> "/out/price", "\" -> "/": trimmed, slashes only, no
// trailing slash and a leading one unless empty or the root.
std::string NormalizeFtpDir(const std::string& dir);

// Talks to one FTP server: changes to the remote working directory, lists
// it, creates directories, uploads single files. A file always
// travels under TmpFile and gets its final name by a rename, so a receiver
// never sees a partly transferred file under that name, and the old file
// keeps the name until the new one is complete on the server.
//
// Remote names go to the server in UTF-8, and "я" becomes "Я" in the names
// of transferred files. Every failure raises Error with the text
// "Error in <operation> Code : <code> Text : <text>", where code and text are
// the server's negative reply, or libcurl's code and message when the server
// said nothing (refused connection, timeout). The password never appears in
// a URL, a message or a log line.
class TFtpClient {
 public:
  TFtpClient();
  ~TFtpClient();
  TFtpClient(const TFtpClient&) = delete;
  TFtpClient& operator=(const TFtpClient&) = delete;

  // "name:port" (colon not first, an integer after it) sets Host and Port;
  // any other text is stored whole.
  void SetHost(const std::string& host);
  const std::string& Host() const { return host_; }
  void SetPort(int port) { port_ = port; }
  // 21, or 22 for SFTP, while no positive port is set.
  int Port() const { return port_ > 0 ? port_ : protocol_ == TFtpProtocol::Sftp ? 22 : 21; }
  void SetProtocol(TFtpProtocol protocol) { protocol_ = protocol; }
  TFtpProtocol Protocol() const { return protocol_; }
  // FTPS: check the server's certificate (against ca_file when not empty,
  // else the system's store).
  void SetTlsVerify(bool on) { tls_verify_ = on; }
  void SetCaFile(const std::string& file) { ca_file_ = file; }
  // SFTP: log in with this private key; the host key must be in
  // known_hosts (empty: ~/.ssh/known_hosts of the user the program runs as).
  void SetKeyFile(const std::string& file) { key_file_ = file; }
  void SetKeyPassphrase(const std::string& passphrase) { key_passphrase_ = passphrase; }
  void SetKnownHosts(const std::string& file) { known_hosts_ = file; }
  // The known hosts file SFTP uses.
  std::string KnownHostsFile() const;
  void SetUser(const std::string& user) { user_ = user; }
  const std::string& User() const { return user_; }
  void SetPass(const std::string& pass) { pass_ = pass; }
  void SetFtpDir(const std::string& dir) { ftp_dir_ = NormalizeFtpDir(dir); }
  const std::string& FtpDir() const { return ftp_dir_; }
  // Folder for local names without a folder; gets a trailing "/".
  void SetLocalDir(const std::string& dir);
  void SetTmpFile(const std::string& name) { tmp_file_ = name; }
  const std::string& TmpFile() const { return tmp_file_; }
  const TFtpFileList& FileList() const { return file_list_; }
  // True keeps the connection open between operations.
  void SetBatchMode(bool on) { batch_mode_ = on; }
  // Seconds allowed for connecting and logging in, and for a transfer or a
  // reply (the one that confirms an upload too) to make no progress, before
  // the operation fails.
  void SetConnectTimeout(int seconds) { connect_timeout_ = seconds; }
  void SetStallTimeout(int seconds) { stall_timeout_ = seconds; }

  // Lists dir (empty: FtpDir) into FileList, names matching mask only.
  void UpdateFileList(const std::string& dir, const std::string& mask);
  // Creates dir inside FtpDir; always closes the connection afterwards.
  void CreateDir(const std::string& dir);
  // Deletes a stale TmpFile, uploads under TmpFile in binary mode, checks
  // that the server confirmed the upload and (where it knows SIZE) holds
  // every byte, and only then renames TmpFile to remote_file, replacing the
  // old file. On any failure remote_file still holds the old file.
  void PutFile(const std::string& local_file, const std::string& remote_file);
  // What a delivery does, tried with a file of our own and nothing else:
  // logs in, changes to FtpDir, uploads local_file under TmpFile, renames
  // it to remote_file and deletes it again. Raises as PutFile does.
  void ProbeUpload(const std::string& local_file, const std::string& remote_file);
  void Disconnect();
  // The server's last reply, lines joined by CR LF (empty after SFTP
  // operations, whose server says nothing in lines).
  const std::string& LastReply() const { return reply_; }

 private:
  friend struct FtpReplyFuzz;  // tests/fuzz: feeds the server's reply lines
  struct Request;
  struct OperationEnd;

  void Connect();
  void ChangeRemoteDir(const std::string& dir);
  std::string AbsoluteDir(const std::string& dir) const;
  std::string Url(const std::string& abs_dir, const std::string& file) const;
  std::vector<TFtpFile> ListDir(const std::string& abs_dir);
  // DELE; "not found" (550, 450) is no error.
  void DeleteRemote(const std::string& abs_dir, const std::string& name);
  int RenameRemote(const std::string& abs_dir, const std::string& from, const std::string& to);
  void ReplaceRemote(const std::string& abs_dir, const std::string& remote);
  std::string LocalName(const std::string& local_file) const;
  // The first steps of an upload: the local file opened before the server
  // is touched (its size in size), the names checked; then connected and in
  // the remote folder (its absolute path); then the file sent under the
  // temporary name.
  platform::UniqueFile OpenLocal(const std::string& local_file, const std::string& remote_file, curl_off_t& size);
  std::string EnterRemoteDir();
  void PutTmpFile(const std::string& abs_dir, std::FILE* in, curl_off_t size);
  int Perform(const Request& request);
  [[noreturn]] void RaiseCurlError(const char* operation, int curl_code);
  // transient: waiting may mend it (DeliveryError).
  [[noreturn]] void RaiseInetError(const char* operation, long code, std::string text, bool transient = false) const;
  void CheckRemoteName(const char* operation, const std::string& name) const;
  static size_t OnReplyLine(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow);
  bool Sftp() const { return protocol_ == TFtpProtocol::Sftp; }
  // The server's command that renames, deletes or creates, for libcurl's
  // QUOTE list: FTP's on one line, SFTP's with quoted paths.
  std::vector<std::string> RenameCommand(const std::string& from, const std::string& to) const;
  std::string DeleteCommand(const std::string& path) const;
  std::string MkdirCommand(const std::string& path) const;

  std::string host_;
  int port_ = 0;
  std::string user_, pass_;
  TFtpProtocol protocol_ = TFtpProtocol::Ftp;
  bool tls_verify_ = true;
  std::string ca_file_, key_file_, key_passphrase_, known_hosts_;
  int host_key_match_ = -1;  // libcurl's verdict on the SFTP server's key
  std::string refusal_;      // our own text for a failure libcurl explains poorly
  std::string ftp_dir_, local_dir_, tmp_file_;
  bool batch_mode_ = false;
  int connect_timeout_ = 30;
  int stall_timeout_ = 60;
  TFtpFileList file_list_;

  CurlHandle curl_;           // it owns the connection
  bool connected_ = false;
  bool use_mlsd_ = true;      // cleared when the server does not know MLSD
  std::string entry_path_;    // the login directory
  std::string reply_;         // the server's last reply, lines joined by CR LF
  int reply_code_ = 0;
  bool reply_done_ = true;
  char error_buffer_[256] = {};
  // Progress of the running operation, for the stall timeout.
  int64_t progress_down_ = -1, progress_up_ = -1;
  std::chrono::steady_clock::time_point progress_at_;
  bool stalled_ = false;
};

}  // namespace qen
