/*
 * Checks TFtpClient and the two helpers NormalizeFtpDir and ParseFtpListing. The helpers are fed
 * literal text, while the client mostly runs against a test server whose root folder and log show
 * what really happened there. A client first gets its host, port, login and folders, usually
 * through Configure; an operation such as UpdateFileList then opens its own connection unless
 * batch mode keeps one. Failures arrive as Error, and ErrorOf turns them into text that the tests
 * match against one pattern.
 */
#include "delivery/ftp_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>

#include "core/error.h"
#include "core/files.h"
#include "support/ftp_server.h"
#include "support/test_support.h"

using namespace qen;
using qen::test::FtpServer;

namespace {

// The one shape of every FTP error; the text carries no trailing blank or period.
const std::regex kErrorShape(R"(Error in (\w+) Code : (\d+) Text : (.*[^ .\r\n]))");

// The text returned when nothing was thrown does not fit kErrorShape, so an action that wrongly
// succeeds fails the match instead of passing unnoticed.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// Leaves the local folder and the temporary name unset; a test that uploads sets what it needs
// afterwards. FtpDir becomes the root, so another folder must also be set after this call.
void Configure(TFtpClient& ftp, const FtpServer& server, const std::string& user = FtpServer::kUser,
               const std::string& pass = FtpServer::kPassword) {
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(server.port());
  ftp.SetUser(user);
  ftp.SetPass(pass);
  ftp.SetFtpDir("\\");
}

// Sorted, so the tests do not depend on the order in which the server lists its files.
std::vector<std::string> Names(const TFtpFileList& list) {
  std::vector<std::string> names;
  for (const auto& f : list) names.push_back(f.FileName);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  ListFiles(folder, "*", names);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(FtpClient, HostPortSplitAndDirectoryNormalisation) {
  struct HostCase {
    const char* text;
    const char* host;
    int port;
  };
  // Only digits after a non-empty host are split off as the port. A suffix that is not a number,
  // or is empty, stays part of the host, and so does a text starting with the colon. Port 0 is cut
  // off but not taken, which leaves the default 21.
  for (const HostCase& c : std::vector<HostCase>{{"ftp.apteka.ru:2121", "ftp.apteka.ru", 2121},
                                                 {"ftp.apteka.ru:abc", "ftp.apteka.ru:abc", 21},
                                                 {"ftp.apteka.ru:", "ftp.apteka.ru:", 21},
                                                 {":2121", ":2121", 21},
                                                 {"ftp.apteka.ru:0", "ftp.apteka.ru", 21},
                                                 {"ftp.apteka.ru", "ftp.apteka.ru", 21}}) {
    TFtpClient ftp;
    ftp.SetHost(c.text);
    EXPECT_EQ(ftp.Host(), c.host) << c.text;
    EXPECT_EQ(ftp.Port(), c.port) << c.text;
  }
  // A port in the host text replaces the port set before; a bad one keeps it.
  TFtpClient ftp;
  ftp.SetPort(990);
  ftp.SetHost("h:abc");
  EXPECT_EQ(ftp.Port(), 990);

  // Backslashes turn into slashes, outer blanks and the trailing slash go, and a leading slash is
  // added: "a\b\" becomes "/a/b". The root keeps its single slash, and an empty text stays empty
  // rather than becoming the root.
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{{"\\", "/"},
                                                                         {"/", "/"},
                                                                         {"", ""},
                                                                         {"a\\b\\", "/a/b"},
                                                                         {"out\\price\\", "/out/price"},
                                                                         {"  /x  ", "/x"},
                                                                         {"/x/", "/x"},
                                                                         {"прайс\\", "/прайс"}})
    EXPECT_EQ(NormalizeFtpDir(in), out) << in;
}

TEST(FtpClient, ParsesListingsOfThreeStyles) {
  const std::string mlsd =
      "type=cdir;modify=20240305090000; .\r\n"
      "type=file;size=12;modify=20240305090733;perm=r; прайс аптеки.csv\r\n"
      "Type=dir;Modify=20240101000000; Архив\r\n";
  // The flag selects the MLSD format. Of the three lines the cdir one is the listed folder itself
  // and is dropped; the fact names of the last one are capitalised and must be understood all the
  // same.
  auto files = ParseFtpListing(mlsd, true);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].FileName, "прайс аптеки.csv");
  EXPECT_EQ(files[0].FileSize, 12);
  // The listing says 33 seconds, which this time format cannot hold; the check accepts either even
  // neighbour.
  EXPECT_EQ(files[0].FileTime.second % 2, 0);  // DOS time: two-second steps
  EXPECT_EQ(files[1].FileName, "Архив");

  const std::string unix_style =
      "total 3\r\n"
      "-rw-r--r--   1 owner    group        1234 Mar 05  2023 price list.dbf\r\n"
      "drwxr-xr-x   2 owner    group        4096 Jan 10 09:07 out\r\n"
      "-rw-r--r--   1 ftp       77 Feb 01  2022  leading blank\r\n"
      "lrwxrwxrwx   1 owner    group          7 Feb 01  2022 last -> out/x\r\n";
  files = ParseFtpListing(unix_style, false);
  // Five lines give four entries, as "total 3" is none. The third entry lacks the group column,
  // yet its size and name must still be found.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].FileName, "price list.dbf");
  EXPECT_EQ(files[0].FileSize, 1234);
  // An entry with a year carries no time of day, so it counts as midnight. One with a time carries
  // no year, which is why only the hour of "out" is checked below.
  EXPECT_EQ(files[0].FileTime, (DateTime{2023, 3, 5, 0, 0, 0, 0}));
  EXPECT_EQ(files[1].FileName, "out");
  EXPECT_EQ(files[1].FileTime.hour, 9);
  // Exactly one blank separates the date from the name; a further one belongs to the name.
  EXPECT_EQ(files[2].FileName, " leading blank");
  EXPECT_EQ(files[2].FileSize, 77);
  // For a link the name ends before " -> "; the target is not part of it.
  EXPECT_EQ(files[3].FileName, "last");

  const std::string dos_style =
      "03-15-24  09:07PM       <DIR>          Old files\r\n"
      "03-15-24  09:07AM                 5678 price.dbf\r\n";
  files = ParseFtpListing(dos_style, false);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].FileName, "Old files");
  // The date is month-day-year, and 09:07PM becomes 21:07.
  EXPECT_EQ(files[0].FileTime, (DateTime{2024, 3, 15, 21, 7, 0, 0}));
  EXPECT_EQ(files[1].FileSize, 5678);
  // Near misses of the Windows form are no entries.
  files = ParseFtpListing(
      "01-02-2023  12:05AM   7 a\r\n"
      "01-02-99  23:59       8  b \r\n"
      "01-02-023  10:00AM    1 three-digit year\r\n"
      "01-02-23  10:00 AM    1 blank before AM\r\n"
      "01-02-23  10:00AM  1234567890123456789 nineteen digits\r\n"
      "1-02-23  10:00AM      1 one-digit month\r\n"
      "01-02-23  10:00AM  <DIR>  \r\n",
      false);
  // Only the first two lines count. 12:05AM is five past midnight, a time without AM or PM is read
  // as 24-hour, and the two-digit year 99 means 1999 whereas 24 above means 2024. The blank after
  // "b" is trimmed.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].FileTime, (DateTime{2023, 1, 2, 0, 5, 0, 0}));
  EXPECT_EQ(files[0].FileSize, 7);
  EXPECT_EQ(files[1].FileName, "b");
  EXPECT_EQ(files[1].FileTime, (DateTime{1999, 1, 2, 23, 59, 0, 0}));
}

// Whatever type a server gives them, "." and ".." are no entries, and
// neither is a line that leaves no name.
TEST(FtpClient, ListingsHoldNoFolderParentOrNamelessEntry) {
  // The second and third lines have no type fact, so these entries must be recognised by name
  // alone.
  EXPECT_TRUE(ParseFtpListing("type=file;size=1; .\r\nmodify=20240101000000; ..\r\nunique=1; ..\r\n", true).empty());
  // The last line is a link with nothing before the arrow, which leaves an empty name.
  EXPECT_TRUE(ParseFtpListing("drwxr-xr-x   2 o g 4096 Jan 10 09:07 .\r\n"
                              "drwxr-xr-x   2 o g 4096 Jan 10 09:07 ..\r\n"
                              "03-15-24  09:07PM       <DIR>          .\r\n"
                              "03-15-24  09:07PM       <DIR>          ..\r\n"
                              "lrwxrwxrwx   1 o g    9 Mar  3 01:02  -> target\r\n",
                              false)
                  .empty());
}

TEST(FtpClient, UploadReplacesTheOldFileByRenameAndLeavesOneFile) {
  FtpServer server;
  test::TempDir local;
  test::WriteFile(local / "price.dbf", "new contents");
  test::WriteFile(server.root() + "price.dbf", "old");
  test::WriteFile(server.root() + "$$$price.tmp", "left from a broken upload");

  TFtpClient ftp;
  Configure(ftp, server);
  ftp.SetLocalDir(local.path());
  ftp.SetTmpFile("$$$price.tmp");
  // The log checks below rely on each command being logged with its full path and reply code, so
  // "DELE ... 250" means a deletion that succeeded.
  ftp.PutFile("price.dbf", "price.dbf");
  // The stale temporary name goes; the old file is replaced by the rename,
  // never deleted ahead of it.
  EXPECT_NE(server.Log().find("DELE " + server.root() + "$$$price.tmp 250"), std::string::npos);
  EXPECT_EQ(server.Log().find("DELE " + server.root() + "price.dbf"), std::string::npos);
  EXPECT_NE(server.Log().find("RNTO " + server.root() + "price.dbf 250"), std::string::npos);

  ftp.PutFile(local / "price.dbf", "price.dbf");  // again (no stale name: 550), with a full local name
  // The 550 for deleting a name that is not there must not stop the upload; the checks below show
  // that it went through.
  EXPECT_NE(server.Log().find("DELE " + server.root() + "$$$price.tmp 550"), std::string::npos);
  EXPECT_EQ(FilesIn(server.root()), std::vector<std::string>{"price.dbf"});
  EXPECT_EQ(test::ReadFile(server.root() + "price.dbf"), "new contents");
}

TEST(FtpClient, NamesWithBlanksAndCyrillicTravelInUtf8WithCapitalYa) {
  // Run once with MLSD and once without, so that names, sizes and times pass through both kinds of
  // listing.
  for (bool mlsd : {true, false}) {
    FtpServer server(mlsd);
    test::TempDir local;
    // The explicit length of 7 is needed because the data holds a zero byte, where a plain literal
    // would end. With the line end and the 0xFF byte it also shows any text conversion on the way.
    test::WriteFile(local / "src.csv", std::string("a;b\r\n\0\xff", 7));
    ForceFolder(server.root() + "Папка с пробелами");

    TFtpClient ftp;
    Configure(ftp, server);
    ftp.SetFtpDir("\\Папка с пробелами\\");
    ftp.SetTmpFile("$$$ остатки.tmp");
    ftp.PutFile(local / "src.csv", "остатки аптеки 1я.csv");

    const std::string folder = server.root() + "Папка с пробелами/";
    // The small "я" arrives as a capital while the other letters keep their case, so the name on
    // the server differs from the one passed to PutFile.
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"остатки аптеки 1Я.csv"}) << "mlsd " << mlsd;
    EXPECT_EQ(test::ReadFile(folder + "остатки аптеки 1Я.csv"), std::string("a;b\r\n\0\xff", 7));

    ftp.UpdateFileList("", "*.*");
    ASSERT_EQ(ftp.FileList().size(), 1u);
    EXPECT_EQ(ftp.FileList()[0].FileName, "остатки аптеки 1Я.csv");
    EXPECT_EQ(ftp.FileList()[0].FileSize, 7);
    EXPECT_EQ(ftp.FileList()[0].FileTime.year, DateTime::Now().year);
  }
}

TEST(FtpClient, ListsWithMaskCreatesDirectoriesAndHandlesEmptyOnes) {
  FtpServer server;
  test::WriteFile(server.root() + "a.dbf", "1");
  test::WriteFile(server.root() + "b.DBF", "22");
  test::WriteFile(server.root() + "c.txt", "333");

  TFtpClient ftp;
  Configure(ftp, server);
  ftp.CreateDir("new dir");
  EXPECT_TRUE(DirectoryExists(server.root() + "new dir"));

  ftp.UpdateFileList("", "*.*");
  // "*.*" also takes names without a dot, and folders are listed along with files.
  EXPECT_EQ(Names(ftp.FileList()), (std::vector<std::string>{"a.dbf", "b.DBF", "c.txt", "new dir"}));
  ftp.UpdateFileList("/", "*.dbf");
  // The mask ignores case, so b.DBF matches "*.dbf".
  EXPECT_EQ(Names(ftp.FileList()), (std::vector<std::string>{"a.dbf", "b.DBF"}));
  ftp.UpdateFileList("/new dir", "*.*");
  EXPECT_TRUE(ftp.FileList().empty());

  std::string error = ErrorOf([&] { ftp.CreateDir("new dir"); });
  EXPECT_TRUE(error.starts_with("Error in FtpCreateDirectory Code : 550 Text : 550 ")) << error;
}

TEST(FtpClient, BatchModeKeepsOneConnection) {
  FtpServer server;
  // Counts the sessions from the server's log, so it sees real connections rather than the
  // client's own view of them.
  auto sessions = [&] {
    std::string log = server.Log();
    size_t n = 0;
    for (size_t p = log.find("session opened"); p != std::string::npos; p = log.find("session opened", p + 1)) ++n;
    return n;
  };
  TFtpClient ftp;
  Configure(ftp, server);
  ftp.UpdateFileList("", "*.*");
  ftp.UpdateFileList("", "*.*");
  // Without batch mode each of the two listings opens its own session.
  EXPECT_EQ(sessions(), 2u);

  ftp.SetBatchMode(true);
  ftp.UpdateFileList("", "*.*");
  ftp.UpdateFileList("", "*.*");
  ftp.Disconnect();
  // Two earlier sessions plus a single one shared by both batch listings.
  EXPECT_EQ(sessions(), 3u);
}

TEST(FtpClient, ServerRefusalsBecomeErrorsWithTheReplyAndNoPassword) {
  FtpServer server;
  test::TempDir local;
  test::WriteFile(local / "price.dbf", "x");
  test::WriteFile(server.root() + "price.dbf", "old");

  struct Case {
    std::string user, pass, dir, local_file, operation, reply;
  };
  // Each case stops at a different step: login, storing, changing the folder, and opening the
  // local file. The last code, 2, is not a server reply.
  const std::vector<Case> cases = {
      {FtpServer::kUser, "wrong-Secret-1", "\\", "price.dbf", "InternetConnect", "530"},
      {FtpServer::kReader, FtpServer::kReaderPassword, "\\", "price.dbf", "FtpPutFile", "550"},
      {FtpServer::kUser, FtpServer::kPassword, "\\no\\such", "price.dbf", "FtpSetCurrentDirectory", "550"},
      {FtpServer::kUser, FtpServer::kPassword, "\\", "missing.dbf", "FtpPutFile", "2"},
  };
  // A new client for each case keeps the login and folder of one from reaching the next.
  for (const auto& c : cases) {
    TFtpClient ftp;
    Configure(ftp, server, c.user, c.pass);
    ftp.SetFtpDir(c.dir);
    ftp.SetLocalDir(local.path());
    ftp.SetTmpFile("$$$price.tmp");
    std::string error = ErrorOf([&] { ftp.PutFile(c.local_file, "price.dbf"); });
    std::smatch m;
    ASSERT_TRUE(std::regex_match(error, m, kErrorShape)) << error;
    EXPECT_EQ(m[1], c.operation) << error;
    EXPECT_EQ(m[2], c.reply) << error;
    // Only a three-digit code is an FTP reply, and the server's text then repeats it at its start.
    if (c.reply.size() == 3) {
      EXPECT_TRUE(m[3].str().starts_with(c.reply + " ")) << error;
    }
    EXPECT_EQ(error.find(c.pass), std::string::npos) << error;
  }
  // Refused uploads leave the server's copy as it was.
  EXPECT_EQ(FilesIn(server.root()), std::vector<std::string>{"price.dbf"});
  EXPECT_EQ(test::ReadFile(server.root() + "price.dbf"), "old");
}

TEST(FtpClient, DeadServersFailQuicklyInsteadOfHanging) {
  // A port that takes connections but never greets, and one nobody listens on.
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing ever calls accept. The system still completes connections into the backlog, so a
  // client gets through and then waits for a greeting in vain.
  ASSERT_EQ(listen(silent, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  const int silent_port = ntohs(addr.sin_port);

  int closed = socket(AF_INET, SOCK_STREAM, 0);
  // getsockname has written the silent port into addr. Without going back to 0 this bind would ask
  // for a port already in use.
  addr.sin_port = 0;
  bind(closed, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(closed, reinterpret_cast<sockaddr*>(&addr), &len);
  const int closed_port = ntohs(addr.sin_port);
  // Closed without ever listening: the number was free a moment ago, so a connection to it is
  // refused.
  close(closed);

  for (auto [port, code] : std::vector<std::pair<int, std::string>>{{silent_port, "28"}, {closed_port, "7"}}) {
    TFtpClient ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(port);
    ftp.SetUser("u");
    ftp.SetPass("p4ss-word");
    ftp.SetConnectTimeout(1);
    ftp.SetStallTimeout(1);
    auto start = std::chrono::steady_clock::now();
    std::string error = ErrorOf([&] { ftp.UpdateFileList("", "*.*"); });
    // Both limits are one second; five leave room for a slow machine and still catch a client that
    // hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(error, m, kErrorShape)) << error;
    EXPECT_EQ(m[1], "InternetConnect");
    EXPECT_EQ(m[2], code) << error;
    EXPECT_EQ(error.find("p4ss-word"), std::string::npos);
  }
  // Kept open until here, since the first round needs the silent port to go on taking connections.
  close(silent);
}
