// FTP servers that cut, stall, refuse or send garbage: the program never
// crashes or hangs, and a receiver always keeps yesterday's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/error.h"
#include "core/log.h"
#include "core/process_info.h"
#include "delivery/delivery.h"
#include "delivery/ftp_client.h"
#include "exporters/text_files_support.h"
#include "support/ftp_server.h"
#include "support/test_support.h"

using namespace qen;
using qen::test::FtpServer;

namespace {

constexpr int kTarget = 13;  // 2Gis
const std::string kYesterday = "yesterday's good price list";

// One installation whose target 13 delivers to an FTP server, with short
// client timeouts so that a stalled server fails the delivery in seconds.
class FtpFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCommandLine({install_.exe()});
    TLogger::Init(3, false);
    params_ = std::make_unique<TParam>();
  }

  // Fills the target's settings directly, without an ini file. Each case starts its own server, so
  // this has to run again before Deliver or the delivery would still go to the previous case's
  // port.
  void UseServer(const FtpServer& server) {
    params_->Targets[kTarget].OutPath = "FTP";
    TFTPParam& ftp = params_->Targets[kTarget].FTP;
    ftp.FtpHost = "127.0.0.1";
    ftp.FtpPort = static_cast<uint16_t>(server.port());
    // Marks the port as given by its own setting, which is what makes it count over a port written
    // in the host.
    ftp.FtpPortSet = true;
    ftp.FtpUser = FtpServer::kUser;
    ftp.FtpPassword = FtpServer::kPassword;
    ftp.FtpDir = "\\";
  }

  // Sends price.dbf from the work folder, which the test must have written first, and turns an
  // Error into its text so that a case can compare it. An empty string means success; an exception
  // of another type is not caught and fails the test.
  std::string Deliver(const std::string& sub_dir = "") {
    try {
      DeliverFile(DeliveryOf(*params_, kTarget), work_ / "price.dbf", sub_dir);
    } catch (const Error& e) {
      return e.what();
    }
    return {};
  }

  test::TestInstall install_;
  test::TempDir work_;
  // Set while the fixture is built, so both limits are in the environment before a test creates a
  // client. They are shorter than the delay-226 and stall-upload faults last, so the client gives
  // up before the server goes on.
  test::ScopedEnv stall_{"QEN_FTP_STALL_TIMEOUT", "3"};
  test::ScopedEnv connect_{"QEN_FTP_CONNECT_TIMEOUT", "2"};
  std::unique_ptr<TParam> params_;
};

using FaultFtpDelivery = FtpFaults;
using FaultFtpListing = FtpFaults;
using FaultFtpPort = FtpFaults;

}  // namespace

// Each case uploads over an existing file through a server with one fault. Success must leave
// exactly the new file; a failure at any step, even at the rename after a full upload, must leave
// the old content under the final name.
TEST_F(FaultFtpDelivery, TheFinalNameIsReplacedOnlyByAConfirmedCompleteUpload) {
  struct Case {
    std::string fault;
    size_t size;            // of the new file
    std::string error;      // how the delivery error begins; empty: success
  };
  const std::string prefix = "Ошибка выгрузки файла price.dbf Error in ";
  // The expected text also names the step that failed: FtpPutFile while the data or its
  // confirmation is outstanding, FtpRenameFile once only the final name is missing.
  const std::vector<Case> cases = {
      {"", 300000, ""},
      {"rnto-no-replace", 300000, ""},  // servers that will not rename onto an existing name
      {"cut-upload=65536", 300000, prefix + "FtpPutFile Code : "},
      {"refuse-rnto", 300000, prefix + "FtpRenameFile Code : 550 Text : 550 Rename refused"},
      {"delay-226=10", 300000, prefix + "FtpPutFile Code : 28 "},
      // More than the loopback socket buffers hold, so that the sender stalls.
      {"stall-upload=10", 32 << 20, prefix + "FtpPutFile Code : 28 "},
      {"size-off", 300000, prefix + "FtpPutFile Code : 18 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // No fault has to be an empty list, not a list holding one empty string.
    FtpServer server(true, c.fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fault});
    UseServer(server);
    test::WriteFile(server.root() + "price.dbf", kYesterday);
    // A leftover under a temporary name must not block the new upload, and after a success it must
    // be gone too, since the folder may then hold price.dbf alone.
    test::WriteFile(server.root() + "$$$price.tmp", "left by a broken upload");
    const std::string fresh(c.size, 'n');
    test::WriteFile(work_ / "price.dbf", fresh);

    const std::string error = Deliver();
    const std::string final_file = test::ReadFile(server.root() + "price.dbf");
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      // Compared inside EXPECT_TRUE so that a failure prints the size and not the content, which
      // is 33,554,432 bytes in the largest case.
      EXPECT_TRUE(final_file == fresh) << final_file.size() << " bytes";
      EXPECT_EQ(test::FolderFiles(server.root()), std::vector<std::string>{"price.dbf"});
    } else {
      // Only the beginning is compared, since the rest of the message is not fixed by the table.
      EXPECT_TRUE(error.starts_with(c.error)) << error;
      EXPECT_TRUE(final_file == kYesterday) << final_file.size() << " bytes\n" << server.Log();
    }
    // The old file is replaced by a rename (or moved aside), never deleted.
    EXPECT_EQ(server.Log().find("DELE " + server.root() + "price.dbf"), std::string::npos) << server.Log();
    // Error texts reach people and logs, so the password must not appear in them, whichever step
    // failed.
    EXPECT_EQ(error.find(FtpServer::kPassword), std::string::npos);
  }
}

// Each broken listing except the empty one starts with a good line, so known.dbf in the result
// shows that the bad lines after it cost nothing that was readable.
TEST_F(FaultFtpListing, HostileListingLinesAreSkippedWithoutACrash) {
  const std::string known = "03-15-24  09:07AM                 5678 known.dbf\r\n";
  const std::string long30k(30000, 'a'), long1m(1000000, 'b');
  std::string binary;
  // 4096 rounds of all 256 byte values, 1,048,576 bytes in all. They include zero bytes, CR and
  // LF, so the garbage is also broken into many short lines.
  for (int i = 0; i < 4096 * 256; ++i) binary.push_back(static_cast<char>(i & 255));
  std::string blank_lines;
  for (int i = 0; i < 200000; ++i) blank_lines += "\r\n";
  struct Case {
    std::string name, listing;
    std::vector<std::string> files;
  };
  // The expected names stand in sorted order, because the test sorts what the client returns: the
  // long runs of a and b come before known.dbf.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"30000-char name", known + "03-15-24  09:07AM                 12 " + long30k + "\r\n", {long30k, "known.dbf"}},
      {"1000000-char name, no line end", known + "03-15-24  09:07PM       <DIR>          " + long1m,
       {long1m, "known.dbf"}},
      {"1000000 chars of nothing", known + std::string(1000000, 'x'), {"known.dbf"}},
      {"1000000-digit size", known + "03-15-24  09:07AM  " + std::string(1000000, '9') + " big.dbf\r\n",
       {"known.dbf"}},
      {"binary bytes", known + binary, {"known.dbf"}},
      {"blank lines", known + blank_lines, {"known.dbf"}},
      {"truncated lines",
       known + "03-15-24  09:07AM\r\n03-15-24  09:07AM       5678\r\n03-15-24  09:07AM       5678 \r\n"
               "-rw-r--r--   1 owner group 1234 Mar 05\r\n03-15-2",
       {"known.dbf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(work_ / "listing", c.listing);
    FtpServer server(false, {"listing=" + work_ / "listing"});
    UseServer(server);

    TFtpClient ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.port());
    ftp.SetUser(FtpServer::kUser);
    ftp.SetPass(FtpServer::kPassword);
    // The mask also has to let through names without a dot, as the two very long names have none.
    ftp.UpdateFileList("", "*.*");
    std::vector<std::string> names;
    for (const auto& f : ftp.FileList()) names.push_back(f.FileName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.files);

    // Delivery into a sub-folder reads the same listing, then goes on.
    test::WriteFile(work_ / "price.dbf", "fresh");
    // None of the listings shows a folder named a, yet the file must arrive in it.
    EXPECT_EQ(Deliver("a"), "");
    EXPECT_EQ(test::ReadFile(server.root() + "a/price.dbf"), "fresh");
  }
}

TEST_F(FaultFtpPort, APortInTheHostCountsUnlessThePortSettingIsGiven) {
  FtpServer server;
  const std::string port = std::to_string(server.port());
  install_.WriteAnsi("QenDB.ini", "[Db]\nPath=x\nDefaultPassword=pw\n");
  test::WriteFile(work_ / "price.dbf", "fresh");
  // The first round has the real port only in the host. The second puts port 1 in the host and the
  // real one in Port, so it can succeed only if Port wins.
  for (const std::string& keys : {"Host=127.0.0.1:" + port + "\n", "Host=127.0.0.1:1\nPort=" + port + "\n"}) {
    SCOPED_TRACE(keys);
    install_.WriteAnsi("qenexport.ini", "[PARAM]\n[2Gis]\nOUTPATH=FTP\nUser=" + std::string(FtpServer::kUser) +
                                            "\nPass=" + FtpServer::kPassword + "\n" + keys);
    PerTarget<bool> enabled{};
    std::string tmp_dir;
    // The context refers to the fixture's own parameters, so what ReadSettings finds is what
    // Deliver uses below; UseServer is left out on purpose, as it would bypass the reading under
    // test.
    SettingsContext ctx{*params_, enabled, tmp_dir, [](const std::string&, const std::string&) {}, nullptr};
    ASSERT_EQ(ReadSettings(ctx), "");
    // Without this the second round could pass on the file delivered by the first.
    std::remove((server.root() + "price.dbf").c_str());
    EXPECT_EQ(Deliver(), "");
    EXPECT_EQ(test::ReadFile(server.root() + "price.dbf"), "fresh");
  }
}
