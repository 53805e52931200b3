/*
 * Checks DeliverFile from the settings record to the delivered file, over FTP to a test server and
 * by copy into a local folder. The fixture puts price.dbf into a work folder, a test fills one
 * target record in params_, and Deliver reports the outcome as a text that is empty on success.
 * Results are then read from the destination folder, the error and the installation's log. The log
 * adds up over the deliveries of one test, so expected line counts include the earlier ones.
 */
#include "delivery/delivery.h"
#include "delivery/delivery_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "config/settings.h"
#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/process_info.h"
#include "support/ftp_server.h"
#include "support/test_support.h"

using namespace qen;
using qen::test::FtpServer;

namespace {

// UseFtp and Deliver both index the settings with it, so they work on the same record.
constexpr int kTarget = 13;

// An installation with its own log, a file waiting in the work folder and
// the settings record of one target.
class Delivery : public ::testing::Test {
 protected:
  // The members are built before SetUp runs, so install_ can already supply its exe path here.
  void SetUp() override {
    SetCommandLine({install_.exe()});
    TLogger::Init(3, false);
    test::WriteFile(work_ / "price.dbf", "fresh");
    params_ = std::make_unique<TParam>();
  }

  // Sets the port, login and FtpDir anew, so a test that wants another port or folder must change
  // it after this call.
  void UseFtp(const FtpServer& server, const std::string& user, const std::string& pass) {
    params_->Targets[kTarget].OutPath = "FTP";
    TFTPParam& ftp = params_->Targets[kTarget].FTP;
    ftp.FtpHost = "127.0.0.1:1";  // the port setting, when given, wins over the host's
    ftp.FtpPort = static_cast<uint16_t>(server.port());
    ftp.FtpPortSet = true;
    ftp.FtpUser = user;
    ftp.FtpPassword = pass;
    ftp.FtpDir = "\\";
  }

  // DeliveryOf is evaluated at each call, so changes made to params_ between deliveries take
  // effect. Only Error becomes text; another exception fails the test.
  std::string Deliver(const std::string& sub_dir) {
    try {
      DeliverFile(DeliveryOf(*params_, kTarget), work_ / "price.dbf", sub_dir);
    } catch (const Error& e) {
      return e.what();
    }
    return {};
  }

  // Cuts the log at each CRLF and leaves out a tail without one. LogTimeStamp serves only for its
  // length: with a stamp of n characters, n + 1 are dropped from each line, the stamp and one
  // separator, so a line must be at least that long.
  std::vector<std::string> LogTexts() const {  // log lines without their time stamps
    std::vector<std::string> lines;
    std::string log = install_.ReadLog();
    for (size_t pos = 0, end; (end = log.find("\r\n", pos)) != std::string::npos; pos = end + 2)
      lines.push_back(log.substr(pos + LogTimeStamp().size() + 1, end - pos - LogTimeStamp().size() - 1));
    return lines;
  }

  static std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    ListFiles(folder, "*", names);
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TestInstall install_;
  test::TempDir work_;
  std::unique_ptr<TParam> params_;
};

}  // namespace

TEST_F(Delivery, FtpCreatesSubFoldersOnceAndReplacesTheFile) {
  FtpServer server;
  UseFtp(server, FtpServer::kUser, FtpServer::kPassword);
  // Folder a exists beforehand, so only /a/b and /a/b/c may be logged as created.
  ForceFolder(server.root() + "a");

  EXPECT_EQ(Deliver("a\\b\\c"), "");
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "Создан каталог : /a/b",
                            "Создан каталог : /a/b/c",
                            " *Выгрузка данных на FTP сервер 127.0.0.1 каталог /a/b/c ...",
                            "Выгружен price.dbf",
                            "Выгрузка данных завершена успешно : FTP : price.dbf",
                        }));

  test::WriteFile(work_ / "price.dbf", "fresher");
  EXPECT_EQ(Deliver("/a/b/c/"), "");
  // Five lines from the first delivery plus three from this one: start, file and success.
  EXPECT_EQ(LogTexts().size(), 8u);  // no folder created the second time
  EXPECT_EQ(FilesIn(server.root() + "a/b/c"), std::vector<std::string>{"price.dbf"});
  EXPECT_EQ(test::ReadFile(server.root() + "a/b/c/price.dbf"), "fresher");

  EXPECT_EQ(Deliver(""), "");
  EXPECT_EQ(test::ReadFile(server.root() + "price.dbf"), "fresher");
}

TEST_F(Delivery, FtpErrorsNameTheFileAndKeepThePasswordOut) {
  FtpServer server;
  struct Case {
    std::string user, pass, prefix;
  };
  // The first login is refused outright; the second is accepted but may not store, so the failing
  // step and the reply code differ.
  for (const Case& c : std::vector<Case>{
           {FtpServer::kUser, "Not-The-Pw9", "Ошибка выгрузки файла price.dbf Error in InternetConnect Code : 530 "},
           {FtpServer::kReader, FtpServer::kReaderPassword,
            "Ошибка выгрузки файла price.dbf Error in FtpPutFile Code : 550 "}}) {
    UseFtp(server, c.user, c.pass);
    std::string error = Deliver("");
    EXPECT_TRUE(error.starts_with(c.prefix)) << error;
    EXPECT_EQ(error.find(c.pass), std::string::npos) << error;
  }
  EXPECT_TRUE(FilesIn(server.root()).empty());
  for (const auto& line : LogTexts()) EXPECT_EQ(line.find("успешно"), std::string::npos) << line;
}

// What waiting may mend (a server down, a full disk there) against what it
// will not (a refused login, no right to write, a missing remote folder).
TEST_F(Delivery, FailuresSayWhetherTheyMayPass) {
  FtpServer busy(true, {"busy-stor=1000"});
  FtpServer server;
  struct Case {
    const FtpServer* server;  // none: nothing listens
    std::string user, pass, dir;
    bool transient;
  };
  for (const Case& c : std::vector<Case>{
           {nullptr, FtpServer::kUser, FtpServer::kPassword, "\\", true},
           {&busy, FtpServer::kUser, FtpServer::kPassword, "\\", true},
           {&server, FtpServer::kUser, "Not-The-Pw9", "\\", false},
           {&server, FtpServer::kReader, FtpServer::kReaderPassword, "\\", false},
           {&server, FtpServer::kUser, FtpServer::kPassword, "\\missing\\", false}}) {
    UseFtp(c.server ? *c.server : server, c.user, c.pass);
    // UseFtp has just filled in the running server's port; port 1 replaces it to get an address
    // where nothing listens.
    if (!c.server) params_->Targets[kTarget].FTP.FtpPort = 1;
    params_->Targets[kTarget].FTP.FtpDir = c.dir;
    try {
      DeliverFile(DeliveryOf(*params_, kTarget), work_ / "price.dbf", "");
      ADD_FAILURE() << "delivered";
    } catch (const DeliveryError& e) {
      // An exception of another type is not caught and fails the test as well.
      EXPECT_EQ(e.transient(), c.transient) << e.what();
    }
  }
}

TEST_F(Delivery, LocalCopyReplacesTheOldFileThroughATemporaryName) {
  test::TempDir out;
  params_->Targets[kTarget].OutPath = out.path();
  ForceFolder(out / "x/y");
  // The old text has 24 bytes and the new one 5, so overwriting in place without truncation would
  // leave a visible tail.
  test::WriteFile(out / "x/y/price.dbf", "an older and longer file");

  EXPECT_EQ(Deliver("x\\y"), "");
  EXPECT_EQ(Deliver("new"), "");
  EXPECT_EQ(FilesIn(out / "x/y"), std::vector<std::string>{"price.dbf"});
  EXPECT_EQ(test::ReadFile(out / "x/y/price.dbf"), "fresh");
  EXPECT_EQ(FilesIn(out / "new"), std::vector<std::string>{"price.dbf"});
  // The message leaves out the sub-folder, so the deliveries into x/y and new log the same line.
  EXPECT_EQ(LogTexts(), std::vector<std::string>(2, "Выгрузка данных завершена успешно : " + out.path() + "price.dbf"));
}

TEST_F(Delivery, LocalCopyFailureNamesSourceDestinationAndReason) {
  test::TempDir out;
  test::WriteFile(out / "not a folder", "");
  const std::string source = work_ / "price.dbf";
  struct Case {
    std::string out_path, destination;
    int err;
  };
  // A plain file used as a folder gives ENOTDIR. An empty OutPath leaves the bare name price.dbf
  // as destination, and that fails with ENOENT.
  for (const Case& c : std::vector<Case>{{out.path() + "not a folder/", out.path() + "not a folder/price.dbf", ENOTDIR},
                                         {"", "price.dbf", ENOENT}}) {
    params_->Targets[kTarget].OutPath = c.out_path;
    EXPECT_EQ(Deliver(""), "Ошибка копирования файла " + source + " в " + c.destination + ".\r\n" + LastErrorText(c.err));
  }
  EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"not a folder"});
  EXPECT_TRUE(LogTexts().empty());
}
