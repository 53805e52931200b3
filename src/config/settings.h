#pragma once
// The settings record: everything ReadSettings takes from the settings file
// (qenexport.ini beside the executable). Only ReadSettings writes it.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/installation.h"
#include "config/targets.h"

namespace qen {

// Lines of a client list or rule section: "name=value" or bare keys.
using StringList = std::vector<std::string>;
std::string ListName(const std::string& line);   // text before the first "=" (whole line without one)
std::string ListValue(const std::string& line);  // text after the first "=" (empty without one)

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

template <class T>
using PerTarget = std::array<T, kTargetCount>;

struct TParam {
  std::string UserName;
  std::string Password;
  PerTarget<std::string> OutPath;
  PerTarget<std::string> OutFileName;
  PerTarget<std::string> RunTime;
  PerTarget<TFTPParam> FTP;
  PerTarget<std::string> IDPropSite;
  PerTarget<bool> DiscFitDateOn{};
  PerTarget<bool> DiscOff{};
  PerTarget<bool> PZAKOn{};
  std::string ExCludeProps;
  int16_t PricePropId = 0;
  int16_t K_QNT = 0;
  bool DiscFitDateOnAll = false;
  int16_t DEF_PZAK_QNT = 0;
  std::string PZAK_SUPPLIER_List;
  bool USE_SUPPLIER_LIST = false;
  int16_t MONTH_COUNT_SROKGODN = 0;
  bool Dep_Separated = false;
  std::string SITECSV_MKListExcl;
  std::string SITECSV_IDPropImage;
  std::string TZCSV_Address;
  std::string CFI_Login;
  std::string CFI_Password;
  std::string S009_DiscName;
  bool PZAK_CNTRL_STOCK = false;
  int32_t PriceVA_GRP = 0;
  int32_t PriceVA_SpcPrice = 0;
  StringList DF_VALUE;
  StringList PZAK_QNT;
  // The client list of each target (AM_Clients ... NearApt_Clients); the
  // targets without one (6 to 9) keep an empty list.
  PerTarget<StringList> Clients;
};

}  // namespace qen

namespace qen {

// What ReadSettings needs around it: the record it fills, the enabled state
// of each target's tray action, the temporary folder, a database test and
// the tray state.
struct SettingsContext {
  TParam& params;
  PerTarget<bool>& enabled;
  std::string& tmp_dir;
  // Opens and closes the database with the given login; raises on failure.
  std::function<void(const std::string& user, const std::string& password)> test_database;
  // Tray states while reading: "initialising" and "ready".
  std::function<void(bool initialising)> tray_state;
  // The installation read at start: its DefaultPassword stands in for an
  // absent [PARAM] PASSWORD. None: QenDB.ini of the settings folder.
  const InstallationSettings* installation = nullptr;
};

// Reads the settings file into ctx.params; returns "" or the error text
// "Ошибка инициализации : ...". Never raises for what it reports.
std::string ReadSettings(SettingsContext& ctx);

// The settings file: the executable's name with ".ini", in the settings
// folder (platform::ConfigDir: beside the executable unless told otherwise).
std::string SettingsFileName();
// Run-time list as stored: commas added at both ends, blanks removed.
std::string NormalizeRunTime(const std::string& value);

// Checks of settings values that go into SQL text. Each raises Error naming
// the setting and the value when the value is not what it claims to be.
void CheckIdList(const std::string& setting, const std::string& value);      // "1,2,3", at most kMaxIdListValues
inline constexpr size_t kMaxIdListValues = 1500;
void CheckNumber(const std::string& setting, const std::string& value);      // "10" or "12.5"
void CheckRuleList(const std::string& setting, const StringList& lines);     // number=number lines
// A settings value that becomes a file name or an archive member: not
// empty, no "/" or "\", not "." or "..".
bool IsPlainFileName(std::string_view name);
void CheckFileNamePart(const std::string& setting, const std::string& name);
// A settings value that names a place below a folder: one or more parts
// separated by "/" or "\", none of them "." or "..", and not absolute (no
// separator in front). Nothing it names can lie outside that folder.
bool IsRelativeSubPath(std::string_view path);

}  // namespace qen
