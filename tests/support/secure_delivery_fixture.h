#pragma once
// One installation whose target 13 delivers to a loopback FTPS or SFTP
// server, with short client timeouts so that a failure ends in seconds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/settings.h"
#include "support/test_support.h"
#include "support/xfer_servers.h"

namespace qen::test {

class SecureDeliveryTest : public ::testing::Test {
 protected:
  static constexpr int kTarget = 13;  // 2Gis

  void SetUp() override;
  TFTPParam& Ftp() { return params_->Targets[kTarget].FTP; }
  // Protocol key, port key, the account's password and the right CA file.
  void UseFtps(const FtpsServer& server);
  // Protocol key, port key, the account's password and the right host key.
  void UseSftp(const SftpServer& server);
  // Writes price.dbf with content and delivers it; the error text or "".
  std::string Deliver(const std::string& content, const std::string& sub_dir = "");

  TestInstall install_;
  TempDir work_;
  ScopedEnv stall_{"QEN_FTP_STALL_TIMEOUT", "5"};
  ScopedEnv connect_{"QEN_FTP_CONNECT_TIMEOUT", "10"};  // PAM delays a refused login
  std::unique_ptr<TParam> params_;
};

}  // namespace qen::test
