#include "support/secure_delivery_fixture.h"

#include "core/error.h"
#include "core/log.h"
#include "core/mixfunc.h"
#include "export/delivery.h"

namespace qen::test {

void SecureDeliveryTest::SetUp() {
  const XferAccount& account = TestXferAccount();
  if (account.name.empty()) GTEST_SKIP() << account.error;
  SetCommandLine({install_.exe()});
  TLogger::Init(3, false);
  params_ = std::make_unique<TParam>();
  params_->OutPath[kTarget] = "FTP";
}

void SecureDeliveryTest::UseFtps(const FtpsServer& server) {
  TFTPParam& ftp = Ftp();
  ftp = TFTPParam{};
  ftp.Protocol = "FTPS";
  ftp.FtpHost = "127.0.0.1";
  ftp.FtpPort = static_cast<uint16_t>(server.port());
  ftp.FtpPortSet = true;
  ftp.FtpUser = TestXferAccount().name;
  ftp.FtpPassword = TestXferAccount().password;
  ftp.FtpDir = server.root();
  ftp.CAFile = server.ca_file();
}

void SecureDeliveryTest::UseSftp(const SftpServer& server) {
  TFTPParam& ftp = Ftp();
  ftp = TFTPParam{};
  ftp.Protocol = "SFTP";
  ftp.FtpHost = "127.0.0.1";
  ftp.FtpPort = static_cast<uint16_t>(server.port());
  ftp.FtpPortSet = true;
  ftp.FtpUser = TestXferAccount().name;
  ftp.FtpPassword = TestXferAccount().password;
  ftp.FtpDir = server.root();
  ftp.KnownHosts = server.known_hosts();
}

std::string SecureDeliveryTest::Deliver(const std::string& content, const std::string& sub_dir) {
  WriteFile(work_ / "price.dbf", content);
  try {
    DeliverFile(*params_, kTarget, work_ / "price.dbf", sub_dir);
  } catch (const Error& e) {
    return e.what();
  }
  return {};
}

}  // namespace qen::test
