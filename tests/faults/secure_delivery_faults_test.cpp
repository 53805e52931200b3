// FTPS and SFTP servers that refuse the login, show a certificate or host
// key we cannot trust, or are gone: the delivery fails in seconds with a
// text that says why (and how to fix an unknown host key), never shows a
// secret, and the receiver keeps yesterday's file.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/secure_delivery_fixture.h"

using namespace qen;
using namespace qen::test;

namespace {

using FaultSecureDelivery = SecureDeliveryTest;

const std::string kYesterday = "yesterday's good price list";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(FaultSecureDelivery, FtpsRefusedLoginOrUntrustedCertificateKeepsYesterdaysFile) {
  FtpsServer server;
  UseFtps(server);
  ASSERT_EQ(Deliver(kYesterday), "");
  const std::string password = Ftp().FtpPassword;

  struct Case {
    const char* what;
    std::function<void(TFTPParam&)> change;
    const char* expected;
  } cases[] = {
      {"wrong password", [](TFTPParam& f) { f.FtpPassword = "Wrong-" + f.FtpPassword; }, "Error in InternetConnect Code : 530"},
      {"system CA store only", [](TFTPParam& f) { f.CAFile.clear(); }, "Сертификат сервера FTPS 127.0.0.1:"},
      {"another CA", [&](TFTPParam& f) { f.CAFile = server.other_ca_file(); }, "Сертификат сервера FTPS 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseFtps(server);
    c.change(Ftp());
    const std::string error = Deliver("today's");
    EXPECT_TRUE(error.starts_with("Ошибка выгрузки файла price.dbf Error in InternetConnect")) << error;
    EXPECT_TRUE(Has(error, c.expected)) << error;
    EXPECT_FALSE(Has(error, password)) << error;
    EXPECT_EQ(ReadFile(server.root() + "price.dbf"), kYesterday);
  }
  EXPECT_FALSE(Has(install_.ReadLog(), password));
}

TEST_F(FaultSecureDelivery, SftpRefusedLoginOrUntrustedHostKeyKeepsYesterdaysFile) {
  SftpServer server;
  UseSftp(server);
  ASSERT_EQ(Deliver(kYesterday), "");
  const std::string password = Ftp().FtpPassword;
  const std::string port = std::to_string(server.port());
  const std::string unknown = work_ / "no_such_known_hosts";

  struct Case {
    const char* what;
    std::function<void(TFTPParam&)> change;
    std::string expected;
  } cases[] = {
      {"wrong password", [](TFTPParam& f) { f.FtpPassword = "Wrong-" + f.FtpPassword; }, "Text : Authentication failure"},
      {"wrong key passphrase",
       [&](TFTPParam& f) {
         f.FtpPassword.clear();
         f.KeyFile = server.key_file();
         f.KeyPassphrase = "Wrong-passphrase";
       },
       "Error in InternetConnect Code : 67"},
      {"unknown host key", [&](TFTPParam& f) { f.KnownHosts = unknown; },
       "Ключ сервера SFTP 127.0.0.1:" + port + " неизвестен: его нет в файле " + unknown +
           ". Сверьте ключ с администратором сервера и добавьте его командой: ssh-keyscan -p " + port +
           " 127.0.0.1 >> " + unknown},
      {"changed host key", [&](TFTPParam& f) { f.KnownHosts = server.changed_known_hosts(); },
       "Ключ сервера SFTP 127.0.0.1:" + port + " не совпадает с записанным в файле " + server.changed_known_hosts()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseSftp(server);
    c.change(Ftp());
    const std::string error = Deliver("today's");
    EXPECT_TRUE(error.starts_with("Ошибка выгрузки файла price.dbf Error in InternetConnect")) << error;
    EXPECT_TRUE(Has(error, c.expected)) << error;
    EXPECT_FALSE(Has(error, password)) << error;
    EXPECT_FALSE(Has(error, "Wrong-passphrase")) << error;
    EXPECT_EQ(ReadFile(server.root() + "price.dbf"), kYesterday);
  }
  EXPECT_FALSE(Has(install_.ReadLog(), password));
}

TEST_F(FaultSecureDelivery, ServerGoneFailsAtOnce) {
  FtpsServer ftps;
  SftpServer sftp;
  for (bool secure_ftp : {true, false}) {
    SCOPED_TRACE(secure_ftp ? "FTPS" : "SFTP");
    if (secure_ftp) {
      UseFtps(ftps);
      ftps.Stop();
    } else {
      UseSftp(sftp);
      sftp.Stop();
    }
    const auto started = std::chrono::steady_clock::now();
    const std::string error = Deliver("today's");
    EXPECT_TRUE(error.starts_with("Ошибка выгрузки файла price.dbf Error in InternetConnect Code : 7 ")) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // bound, not a speed check
  }
}

// Settings that name no protocol we speak, or two different ones, are
// refused before anything is sent.
TEST_F(FaultSecureDelivery, UnknownOrContradictoryProtocolIsASettingsError) {
  struct Case {
    const char* host;
    const char* protocol;
    const char* expected;
  } cases[] = {
      {"127.0.0.1", "SCP", "Неизвестный протокол Protocol=SCP (допустимы FTP, FTPS, SFTP)"},
      {"sftp://127.0.0.1", "FTPS", "Протокол в Host=sftp://127.0.0.1 не совпадает с Protocol=FTPS"},
      {"ftps://127.0.0.1", "ftp", "Протокол в Host=ftps://127.0.0.1 не совпадает с Protocol=ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Ftp() = TFTPParam{};
    Ftp().FtpHost = c.host;
    Ftp().Protocol = c.protocol;
    EXPECT_EQ(Deliver("today's"), std::string("Ошибка выгрузки файла price.dbf ") + c.expected);
  }
}

}  // namespace
