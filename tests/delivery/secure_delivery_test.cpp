// Delivery over FTPS (vsftpd with TLS) and SFTP (OpenSSH) on loopback: the
// same order as plain FTP (sub-folders made, upload under the temporary
// name, then the final name replaced), whichever way the settings name the
// protocol and log in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/files.h"
#include "support/secure_delivery_fixture.h"

using namespace qen;
using namespace qen::test;

namespace {

using SecureDelivery = SecureDeliveryTest;

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  ListFiles(folder, "*", names);
  std::sort(names.begin(), names.end());
  return names;
}

// Uploads, replaces, and delivers into new sub-folders; nothing but the
// delivered file stays behind.
void CheckDeliveries(const std::string& root,
                     const std::function<std::string(const std::string&, const std::string&)>& deliver) {
  ASSERT_EQ(deliver("first", ""), "");
  EXPECT_EQ(ReadFile(root + "price.dbf"), "first");
  ASSERT_EQ(deliver("second, longer than the first", ""), "");
  EXPECT_EQ(ReadFile(root + "price.dbf"), "second, longer than the first");
  EXPECT_EQ(FilesIn(root), std::vector<std::string>{"price.dbf"});
  ASSERT_EQ(deliver("in a folder", "a\\b"), "");
  EXPECT_EQ(ReadFile(root + "a/b/price.dbf"), "in a folder");
  EXPECT_EQ(FilesIn(root + "a/b/"), std::vector<std::string>{"price.dbf"});
  ASSERT_EQ(deliver("again", "a\\b"), "");  // the folders exist now
  EXPECT_EQ(ReadFile(root + "a/b/price.dbf"), "again");
}

TEST_F(SecureDelivery, FtpsUploadsReplacesAndMakesFolders) {
  FtpsServer server;
  auto deliver = [&](const std::string& content, const std::string& sub) { return Deliver(content, sub); };

  UseFtps(server);  // Protocol=FTPS, Port, CAFile of the server's CA
  CheckDeliveries(server.root(), deliver);

  // Host=ftps://name:port alone, without verification: works and says so.
  Ftp().Protocol.clear();
  Ftp().FtpHost = "ftps://127.0.0.1:" + std::to_string(server.port());
  Ftp().FtpPortSet = false;
  Ftp().CAFile.clear();
  Ftp().TlsVerify = false;
  ASSERT_EQ(Deliver("unverified"), "");
  EXPECT_EQ(ReadFile(server.root() + "price.dbf"), "unverified");
  EXPECT_NE(install_.ReadLog().find("Внимание: проверка сертификата сервера FTPS 127.0.0.1 отключена (TlsVerify=НЕТ)"),
            std::string::npos);
}

TEST_F(SecureDelivery, SftpUploadsReplacesAndMakesFoldersWithPasswordOrKey) {
  SftpServer server;
  auto deliver = [&](const std::string& content, const std::string& sub) { return Deliver(content, sub); };

  UseSftp(server);  // Protocol=SFTP, Port, password
  Ftp().Protocol = "sftp";
  CheckDeliveries(server.root(), deliver);

  // Host=sftp://name:port, a key with a passphrase and no password; the
  // folders are there from the first round.
  Ftp().Protocol.clear();
  Ftp().FtpHost = "sftp://127.0.0.1:" + std::to_string(server.port());
  Ftp().FtpPortSet = false;
  Ftp().FtpPassword.clear();
  Ftp().KeyFile = server.key_file();
  Ftp().KeyPassphrase = SftpServer::kKeyPassphrase;
  CheckDeliveries(server.root(), deliver);
}

}  // namespace
