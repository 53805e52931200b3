/*
 * Prepares a target's FTP settings for a local test server and delivers a file through them. SetUp
 * creates the settings, UseFtps or UseSftp then fills in the login and what the client checks the
 * server by, and Deliver uses the result, so it comes last.
 */
#include "support/secure_delivery_fixture.h"

#include "core/error.h"
#include "core/log.h"
#include "core/process_info.h"
#include "delivery/delivery.h"

namespace qen::test {

void SecureDeliveryTest::SetUp() {
  const XferAccount& account = TestXferAccount();
  // The skip returns from SetUp with params_ still null; GoogleTest then does not run the test
  // body.
  if (account.name.empty()) GTEST_SKIP() << account.error;
  SetCommandLine({install_.exe()});
  TLogger::Init(3, false);
  params_ = std::make_unique<TParam>();
  params_->Targets[kTarget].OutPath = "FTP";
}

namespace {

// The target's FTP settings afresh, logged in as the test account.
TFTPParam& LogInto(TFTPParam& ftp, const char* protocol, int port, const std::string& root) {
  // Starting from defaults drops what an earlier call set, such as the CA file when switching to
  // SFTP.
  ftp = TFTPParam{};
  ftp.Protocol = protocol;
  ftp.FtpHost = "127.0.0.1";
  ftp.FtpPort = static_cast<uint16_t>(port);
  ftp.FtpPortSet = true;
  ftp.FtpUser = TestXferAccount().name;
  ftp.FtpPassword = TestXferAccount().password;
  ftp.FtpDir = root;
  return ftp;
}

}  // namespace

void SecureDeliveryTest::UseFtps(const FtpsServer& server) {
  LogInto(Ftp(), "FTPS", server.port(), server.root()).CAFile = server.ca_file();
}

void SecureDeliveryTest::UseSftp(const SftpServer& server) {
  LogInto(Ftp(), "SFTP", server.port(), server.root()).KnownHosts = server.known_hosts();
}

std::string SecureDeliveryTest::Deliver(const std::string& content, const std::string& sub_dir) {
  WriteFile(work_ / "price.dbf", content);
  try {
    DeliverFile(DeliveryOf(*params_, kTarget), work_ / "price.dbf", sub_dir);
  } catch (const Error& e) {
    return e.what();
  }
  return {};
}

}  // namespace qen::test
