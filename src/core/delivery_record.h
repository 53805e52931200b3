#pragma once
// Where one target's files go: its output folder, or its server with the
// login, the TLS or SSH settings and the timeouts. The settings reading fills it, a
// destination is made from it; neither needs the other.
#include <cstdint>
#include <optional>
#include <string>

namespace qen {

struct TFTPParam {
  std::string FtpHost;
  // The low 16 bits of the setting, read unsigned: a port above 32767 must
  // not turn negative (and fall back to 21).
  uint16_t FtpPort = 21;
  // Whether the settings give Port: only then does it win over a port
  // written in Host ("name:2121").
  bool FtpPortSet = false;
  std::string FtpUser;
  std::string FtpPassword;
  std::string FtpDir = "\\";
  // Protocol as written (empty: none given, plain FTP unless Host says
  // ftps:// or sftp://).
  std::string Protocol;
  // FTPS: the server's certificate is checked unless TlsVerify=НЕТ; CAFile
  // names a bundle of a private CA instead of the system's store.
  bool TlsVerify = true;
  std::string CAFile;
  // SFTP: a private key instead of (or besides) the password, and the file
  // of known host keys (empty: ~/.ssh/known_hosts).
  std::string KeyFile;
  std::string KeyPassphrase;
  std::string KnownHosts;
};

struct DeliveryRecord {
  std::string OutPath;  // the output folder, or "FTP" for the server
  TFTPParam FTP;
  std::string Name;     // the target's name, for messages
  // A server's connect and stall timeouts in seconds; none: the client's own.
  std::optional<int> ConnectTimeout, StallTimeout;
};

}  // namespace qen
