#pragma once
// The settings record: everything ReadSettings takes from the settings file
// (qenexport.ini beside the executable). Only ReadSettings writes it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/targets.h"

namespace qen {

// Lines of a client list or rule section: "name=value" or bare keys.
using StringList = std::vector<std::string>;
std::string ListName(const std::string& line);   // text before the first "=" (whole line without one)
std::string ListValue(const std::string& line);  // text after the first "=" (empty without one)

struct TFTPParam {
  std::string FtpHost;
  int16_t FtpPort = 21;
  std::string FtpUser;
  std::string FtpPassword;
  std::string FtpDir = "\\";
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
