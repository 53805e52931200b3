// The connection module: where the database is, how it is opened and what
// is logged, and how failures read.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "core/error.h"
#include "core/log.h"
#include "db/connection.h"
#include "db/dberror.h"
#include "db/fb_test_db.h"
#include "db/query.h"
#include "support/test_support.h"

namespace qen {
namespace {

// Runs f and turns its outcome into text, so a call that wrongly succeeds shows up as a readable
// mismatch against "(no error)". Only exceptions derived from std::exception are caught; anything
// else passes through to the test framework.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ConnectionTest, DbPathComesFromQenDbIni) {
  test::TestInstall install;
  std::string file = install.dir() + "QenDB.ini";
  // No ini has been written yet, so the missing file is reported with its full path, which is a
  // different error from a file that lacks the setting.
  EXPECT_EQ(MessageOf([] { ReadInstallation().DbPath(); }), "Не найден файл " + file);

  // A missing key, an empty value and a key in the wrong section must all give the same error. The
  // last case shows that section and key names match in any letter case, and that a Cyrillic path
  // comes back intact.
  struct Case {
    const char* ini;
    const char* result;  // the path, or the error
  } cases[] = {
      {"[Db]\nServer=localhost\n", "В файле %s не найден путь к базе данных."},
      {"[Db]\nPath=\n", "В файле %s не найден путь к базе данных."},
      {"[Other]\nPath=/x.fdb\n", "В файле %s не найден путь к базе данных."},
      {"[DB]\npath=/var/db/Аптека.fdb\n", "/var/db/Аптека.fdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    install.WriteAnsi("QenDB.ini", c.ini);
    std::string expected = c.result;
    // Error texts carry %s where the ini's full path belongs, known only at run time. The case
    // that expects a path has no %s and stays as written.
    if (auto p = expected.find("%s"); p != std::string::npos) expected.replace(p, 2, file);
    std::string got;
    // DbPath either returns the path or throws; both outcomes end up in got, so one table can hold
    // results and errors alike.
    try {
      got = ReadInstallation().DbPath();
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, expected);
  }

  // OpenDB without a path reads it first and fails the same way.
  install.WriteAnsi("QenDB.ini", "[Db]\n");
  TDbConnection connect;
  EXPECT_EQ(MessageOf([&] { connect.OpenDB("SYSDBA", "x", ""); }),
            "В файле " + file + " не найден путь к базе данных.");
  // The failure comes before any connection exists, so the object must still report itself closed.
  EXPECT_FALSE(connect.Connected());
}

TEST(ConnectionTest, ConnectStringFollowsServerAndPort) {
  test::TestInstall install;
  // Without an ini ConnectString does not throw as DbPath does, but falls back to localhost and
  // port 3050.
  EXPECT_EQ(ReadInstallation().ConnectString("/db/qen.fdb"), "localhost/3050:/db/qen.fdb");
  install.WriteAnsi("QenDB.ini", "[Db]\nPath=QEN\nServer=10.0.0.5\nPort=3051\n");
  EXPECT_EQ(ReadInstallation().ConnectString("QEN"), "10.0.0.5/3051:QEN");
  // An empty Server value counts as absent, so the default host is used rather than a string that
  // starts with "/3050".
  install.WriteAnsi("QenDB.ini", "[Db]\nPath=QEN\nServer=\n");
  EXPECT_EQ(ReadInstallation().ConnectString("QEN"), "localhost/3050:QEN");
  // For the embedded engine the string is the bare path, with no host or port; the capital E shows
  // that the value's letter case does not matter.
  install.WriteAnsi("QenDB.ini", "[Db]\nServer=Embedded\n");
  EXPECT_EQ(ReadInstallation().ConnectString("/db/qen.fdb"), "/db/qen.fdb");
}

// Needs a real server described by the environment. When there is none, FAIL reports the reason
// and leaves SetUp at once, so the empty optional is never dereferenced and the test body does not
// run.
class ConnectionDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto server = test::TestServerFromEnv(&why);
    if (!server) FAIL() << why;
    server_ = *server;
  }
  // The port is a parameter, although server_ has one, so that a case can aim at a port where
  // nobody listens.
  void WriteQenDb(const std::string& path, const std::string& port) {
    install_.WriteAnsi("QenDB.ini", "[Db]\nServer=" + server_.server + "\nPort=" + port + "\nPath=" + path + "\n");
  }

  test::TestInstall install_;
  test::FbTestServer server_;
};

TEST_F(ConnectionDbTest, OpenDbLogsPathAndVersionAndOpenReconnects) {
  test::ScratchDb db(server_);
  db.Execute("create table ORGANIZATION (SYSVERNO integer)");
  db.Execute("insert into ORGANIZATION values (42)");
  WriteQenDb(db.path(), server_.port);
  TLogger::Init(3, false);

  TDbConnection connect;
  connect.OpenDB(server_.user, server_.password, "");
  EXPECT_TRUE(connect.Connected());
  std::string log = install_.ReadLog();
  // The version is the SYSVERNO value inserted above. Searching for one joined string also fixes
  // the order: path, version, then a rule of 78 dashes.
  EXPECT_NE(log.find("БД: " + db.path() + "\r\nВерсия БД: 42\r\n" + std::string(78, '-') + "\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(server_.password), std::string::npos);

  // The program's transaction only reads.
  TQuery q(connect);
  // RETURNING makes the insert yield a row, so it can go through Open like a select. The
  // transaction must refuse it, which is also why the table still holds only 42 when it is read
  // below.
  q.SetSQL("insert into ORGANIZATION values (1) returning SYSVERNO");
  EXPECT_THROW(q.Open(), DbError);

  connect.Close();
  EXPECT_FALSE(connect.Connected());
  connect.Open();  // the settings of the last OpenDB
  // The same query object is used again after the reconnect: it stays bound to the connection
  // object, not to one session.
  q.SetSQL("select SYSVERNO from ORGANIZATION");
  q.Open();
  EXPECT_EQ(q.Field(0).AsInt(), 42);
  connect.Close();
  // Closing the connection must also close the queries opened on it.
  EXPECT_FALSE(q.Active());
  connect.Close();  // a second close is harmless
}

TEST_F(ConnectionDbTest, FailedConnectsSayWhyWithoutThePassword) {
  const std::string secret = "Wr0ng-Pa55word";
  // Each case breaks one thing: the password, the database path or the port. The path case logs in
  // with the real password, so that the missing file is what fails and its name is what the
  // message must contain.
  struct Case {
    std::string path, port, password, expected;
  } cases[] = {
      {server_.path, server_.port, secret, "password"},
      {"/nonexistent/qen.fdb", server_.port, server_.password, "/nonexistent/qen.fdb"},
      {server_.path, "1", secret, "localhost"},  // nobody listens: refused at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    WriteQenDb(c.path, c.port);
    TDbConnection connect;
    auto start = std::chrono::steady_clock::now();
    std::string msg = MessageOf([&] { connect.OpenDB(server_.user, c.password, ""); });
    // A failure has to arrive before the connect timeout would expire, which shows that the error
    // was reported and not merely waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(TDbConnection::kConnectTimeoutSeconds));
    EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
    EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
    EXPECT_FALSE(connect.Connected());
  }
}

// The embedded engine opens the file itself; no server is involved.
TEST(ConnectionEmbeddedTest, OpensAFileWithTheEmbeddedEngine) {
  test::TestInstall install;
  test::TempDir dir;
  std::string file = dir / "demo.fdb";
  {
    test::ScratchDb db(file);
    db.Execute("create table ORGANIZATION (SYSVERNO integer, NAME varchar(20))");
    db.Execute("insert into ORGANIZATION values (3, 'Демо')");
    db.Detach();
    install.WriteAnsi("QenDB.ini", "[Db]\nServer=embedded\nPath=" + file + "\n");
    TDbConnection connect;
    // The embedded engine does not check passwords, so an empty one is enough; the empty last
    // argument makes OpenDB take the path from the ini.
    connect.OpenDB("SYSDBA", "", "");
    TQuery q(connect);
    q.SetSQL("select NAME from ORGANIZATION where SYSVERNO = :V");
    q.ParamByName("V").SetInt(3);
    q.Open();
    EXPECT_EQ(q.Field(0).AsText(), "Демо");
  }
}

// [Db] CachePages sizes the embedded engine's cache for the database, and
// the log says what the database got. A value outside the engine's bounds
// leaves its own.
TEST(ConnectionEmbeddedTest, CachePagesSizesTheEnginesCacheAndIsLogged) {
  test::TestInstall install;
  test::TempDir dir;
  std::string file = dir / "cache.fdb";
  test::ScratchDb db(file);
  db.Execute("create table ORGANIZATION (SYSVERNO integer)");
  db.Execute("insert into ORGANIZATION values (1)");
  db.Detach();
  // The extra line is appended straight after Path, so it still belongs to the [Db] section; an
  // empty string leaves the setting out.
  auto open_with = [&](const std::string& line) {
    install.WriteAnsi("QenDB.ini", "[Db]\nServer=embedded\nPath=" + file + "\n" + line);
    auto connect = std::make_unique<TDbConnection>();
    connect->OpenDB("SYSDBA", "", "");
    return connect;
  };
  TLogger::Init(3, false);
  // Taken as the baseline, since the engine's default is not fixed here. The returned connection
  // is a temporary and is destroyed at the end of this statement, before the cases below open the
  // file again.
  const int engines_own = open_with("")->CachePages();
  EXPECT_EQ(install.ReadLog().find("Кэш БД"), std::string::npos) << "no line without the setting";

  const struct {
    const char* value;
    int pages;  // 0: the engine's own
  } cases[] = {{"3000", 3000}, {"10", 0}, {"много", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // For 3000 the expected count is 3000; for 10 and for the non-numeric value the 0 selects the
    // baseline measured above.
    const int expected = c.pages ? c.pages : engines_own;
    auto connect = open_with(std::string("CachePages=") + c.value + "\n");
    EXPECT_EQ(connect->CachePages(), expected);
    // The log pairs the pages obtained with the value as written in the ini, so an ignored setting
    // such as 10 is visible. Each case has a different value, so a line left by an earlier case
    // cannot satisfy this search.
    EXPECT_NE(install.ReadLog().find("Кэш БД: " + std::to_string(expected) + " стр. (QenDB.ini, [Db] CachePages=" +
                                     c.value + ")\r\n"),
              std::string::npos)
        << install.ReadLog();
  }
}

}  // namespace
}  // namespace qen
