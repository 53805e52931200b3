// Self-update: the signature check, the replacement of the executable in a
// database of the test's own, and the real program swapping itself for a
// signed newer build and starting again.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <regex>

#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/version.h"
#include "db/connection.h"
#include "db/fb_test_db.h"
#include "shell/self_update.h"
#include "shell_support.h"
#include "support/export_harness.h"
#include "support/test_support.h"

using namespace qen;
using qen::test::Count;

namespace {

// An Ed25519 key pair made at random on construction, so two objects hold keys that do not match
// each other. That is how the tests get a publisher and a stranger.
struct KeyPair {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  KeyPair() {
    // libsodium has to be initialised before keys are made. It returns 1 when that was already
    // done, as for the second pair of a test, so only a negative value is a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string Base64() const {
    // The macro counts the closing zero as well: 32 key bytes give 44 characters with padding, and
    // the buffer has 45.
    char out[sodium_base64_ENCODED_LEN(sizeof pk, sodium_base64_VARIANT_ORIGINAL)];
    return sodium_bin2base64(out, sizeof out, pk, sizeof pk, sodium_base64_VARIANT_ORIGINAL);
  }
  std::string Hex() const {
    char out[2 * sizeof pk + 1];
    return sodium_bin2hex(out, sizeof out, pk, sizeof pk);
  }
  // Returns the bare 64 signature bytes without the data, the form kept in EXE_SIGN. They may
  // contain zeros, so the string is built with an explicit length.
  std::string Sign(const std::string& data) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
};

// A stand-in executable: what matters here is its version marker.
std::string Build(const std::string& version) {
  // The literal is split after \x7f because E is a hex digit and would be read as part of the
  // escape. The zero byte that ends the version is added as a std::string, since a zero inside a
  // literal would cut the text off there.
  return std::string("\x7f" "ELF stand-in build QEN-FILE-VERSION=") + version + std::string(1, '\0') + " end";
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned: a plain char of 0x80 or more may be negative and would index
  // before the digits. 0xAB gives "ab".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A missing value becomes SQL null, which differs from an empty string: that one gives x'', a blob
// of no bytes.
std::string SqlBlob(const std::optional<std::string>& bytes) {
  return bytes ? "x'" + Hex(*bytes) + "'" : "null";
}

// A database of the test's own with what self-update and the connection
// need: ORGANIZATION (the version the connection logs) and UPD_EXE.
struct UpdateDb {
  test::FbTestServer server;
  std::unique_ptr<test::ScratchDb> db;
  // s has been moved from by the time the body runs, so the scratch database is made from the
  // member.
  explicit UpdateDb(test::FbTestServer s) : server(std::move(s)) {
    db = std::make_unique<test::ScratchDb>(server);
    db->Execute("create table ORGANIZATION (SYSVERNO integer not null)");
    db->Execute("insert into ORGANIZATION values (7)");
    db->Execute(
        "create table UPD_EXE (EXE_NAME varchar(40) not null primary key, EXE_VERSION varchar(20) not null, "
        "EXE_FILE blob sub_type binary, EXE_SIGN blob sub_type binary)");
  }
  // Storing a build appends piece after piece; without forced writes
  // the test does not wait for the disk at every piece.
  void WriteAsync() {
    // Our own connection is closed first, since gfix works on the database from a process of its
    // own.
    db->Detach();
    std::string out;
    EXPECT_EQ(test::RunCommand("gfix -user '" + server.user + "' -password '" + server.password +
                                   "' -write async '" + server.server + "/" + server.port + ":" + db->path() + "'",
                               &out),
              0)
        << out;
  }
  // An empty public_key still writes the PublicKey line, only without a value; the tests use that
  // as an installation with no key set.
  std::string QenDbIni(const std::string& public_key, const std::string& suffix = "") const {
    return "[Db]\nServer=" + server.server + "\nPort=" + server.port + "\nPath=" + db->path() +
           "\nDefaultPassword=" + server.password + "\n[Exe]\nExeSuffix=" + suffix +
           "\n[Update]\nPublicKey=" + public_key + "\n";
  }
};

// An empty result tells the caller to leave the test or skip it.
std::optional<test::FbTestServer> Server() {
  if (!test::FixtureAvailable()) return std::nullopt;
  return test::TestServerFromEnv(nullptr);
}

void MakeExecutable(const std::string& path, const std::string& bytes) {
  test::WriteFile(path, bytes);
  chmod(path.c_str(), 0755);
}

}  // namespace

TEST(UpdateSignature, OnlyTheRightKeyAndSignaturePass) {
  KeyPair publisher, other;
  const std::string build = Build("2.0.0.1");
  const std::string sig = publisher.Sign(build);
  std::string tampered = build;
  tampered[5] ^= 1;
  struct Case {
    std::string data, signature, key, why;
  };
  const std::string no_key = "не задан открытый ключ издателя (QenDB.ini, [Update] PublicKey)";
  const std::string bad_key =
      "открытый ключ издателя (QenDB.ini, [Update] PublicKey) должен занимать 32 байта в base64 или hex";
  const std::string mismatch = "подпись (EXE_SIGN) не подходит к файлу и ключу издателя";
  // An empty reason means the signature is accepted. The key may come in base64 or in hex, with
  // spaces around it. Cutting one byte off the signature leaves 63 of 64. Cutting four characters
  // off the base64 key leaves text that still decodes, but to 29 bytes instead of 32.
  const Case cases[] = {
      {build, sig, publisher.Base64(), ""},
      {build, sig, " " + publisher.Hex() + " ", ""},
      {build, sig, other.Base64(), mismatch},
      {tampered, sig, publisher.Base64(), mismatch},
      {build, "", publisher.Base64(), "нет подписи (EXE_SIGN)"},
      {build, sig.substr(1), publisher.Base64(), "подпись (EXE_SIGN) должна занимать 64 байта"},
      {build, sig, "", no_key},
      {build, sig, "not a key", bad_key},
      {build, sig, publisher.Base64().substr(4), bad_key},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckUpdateSignature(c.data, c.signature, c.key), c.why) << c.key;
}

TEST(UpdateProgram, ReplacesTheExecutableOnlyWithANewerSignedBuild) {
  auto server = Server();
  if (!server) return;
  UpdateDb db(*server);
  KeyPair publisher, other;
  enum Sign { kGood, kOther, kNone };
  struct Case {
    const char* what;
    std::string running;                 // bytes of the running executable
    std::string name, version;           // the row (no row for another program's name)
    std::optional<std::string> file;     // EXE_FILE, nullopt for null
    Sign sign;
    bool key;
    std::string log;  // what is logged after the line of the new version ("" = nothing at all)
  };
  const std::string found = "Обнаружена новая версия программы qenexport ";
  const std::string refused = "Обновление программы qenexport 2.0.0.1 не установлено: ";
  const Case cases[] = {
      {"newer and signed", Build("1.9.9.9"), "qenexport", "2.0.0.1", Build("2.0.0.1"), kGood, true,
       "Программа обновлена и будет перезапущена"},
      {"running file without a version", "no marker", "QENEXPORT", "0.0.0.1", Build("0.0.0.1"), kGood, true,
       "Программа обновлена и будет перезапущена"},
      {"same version", Build("1.9.9.9"), "qenexport", "1.9.9.9", Build("1.9.9.9"), kGood, true, ""},
      {"three-part version counts as 0", Build("1.9.9.9"), "qenexport", "2.0.1", Build("2.0.1"), kGood, true, ""},
      {"another program's row", Build("1.9.9.9"), "other", "2.0.0.1", Build("2.0.0.1"), kGood, true, ""},
      {"null file", Build("1.9.9.9"), "qenexport", "2.0.0.1", std::nullopt, kNone, true, ""},
      {"signed with another key", Build("1.9.9.9"), "qenexport", "2.0.0.1", Build("2.0.0.1"), kOther, true,
       refused + "подпись (EXE_SIGN) не подходит к файлу и ключу издателя"},
      {"unsigned", Build("1.9.9.9"), "qenexport", "2.0.0.1", Build("2.0.0.1"), kNone, true,
       refused + "нет подписи (EXE_SIGN)"},
      {"no key in QenDB.ini", Build("1.9.9.9"), "qenexport", "2.0.0.1", Build("2.0.0.1"), kGood, false,
       refused + "не задан открытый ключ издателя (QenDB.ini, [Update] PublicKey)"},
      {"build older than its row", Build("1.9.9.9"), "qenexport", "2.0.0.1", Build("1.9.9.9"), kGood, true,
       refused + "сам файл имеет версию 1.9.9.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestInstall inst;
    inst.WriteAnsi("QenDB.ini", db.QenDbIni(c.key ? publisher.Base64() : ""));
    TLogger::Init(3, false);
    MakeExecutable(inst.exe(), c.running);
    // Planted in all cases: a successful update has to get past it, and after the others it shows
    // whether the attempt touched the .new file.
    test::WriteFile(inst.exe() + ".new", "left over from a failed attempt");
    std::optional<std::string> sign;
    // There is nothing to sign when the file is null, so the signature stays null too.
    if (c.file && c.sign != kNone) sign = (c.sign == kGood ? publisher : other).Sign(*c.file);
    // The cases share one database and EXE_NAME is its primary key, so the row of the case before
    // has to go first.
    db.db->Execute("delete from UPD_EXE");
    db.db->Execute("insert into UPD_EXE values ('" + c.name + "', '" + c.version + "', " + SqlBlob(c.file) + ", " +
                   SqlBlob(sign) + ")");
    TDbConnection dm;
    dm.OpenDB(server->user, server->password, "");

    const bool replaced = UpdateProgram(dm, inst.exe());
    // The connection is closed whatever the outcome, a refusal or no news included. A caller that
    // goes on after UpdateProgram cannot count on it being open.
    EXPECT_FALSE(dm.Connected());
    const bool should = c.log == "Программа обновлена и будет перезапущена";
    EXPECT_EQ(replaced, should);
    const std::string log = inst.ReadLog();
    // When the row brings no update the log stays silent: neither the line about a found version
    // nor a refusal.
    if (c.log.empty()) {
      EXPECT_EQ(log.find("Обнаружена"), std::string::npos);
      EXPECT_EQ(log.find("Обновление"), std::string::npos);
    } else {
      size_t at = log.find(" " + found + c.version + "\r\n");
      ASSERT_NE(at, std::string::npos) << log;
      // Searched from the line of the found version onwards, so the outcome has to come after it.
      EXPECT_NE(log.find(" " + c.log + "\r\n", at), std::string::npos) << log;
    }
    if (should) {
      EXPECT_EQ(test::ReadFile(inst.exe()), *c.file);
      EXPECT_EQ(test::ReadFile(inst.exe() + ".old"), c.running);
      EXPECT_FALSE(FileExists(inst.exe() + ".new"));
      struct stat st {};
      ASSERT_EQ(stat(inst.exe().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0755u);  // runnable like the build it replaced
    } else {
      EXPECT_EQ(test::ReadFile(inst.exe()), c.running);
      EXPECT_FALSE(FileExists(inst.exe() + ".old"));
      // Nothing of a refused build stays behind; an untouched attempt's
      // leftover waits for the next update.
      EXPECT_EQ(FileExists(inst.exe() + ".new"), c.log.empty() || c.log.find("сам файл") == std::string::npos);
    }
  }
}

TEST(UpdateProgram, QuietExitAfterAReplacementAndNamedFailures) {
  auto server = Server();
  if (!server) return;
  UpdateDb db(*server);
  KeyPair publisher;
  test::TestInstall inst;
  inst.WriteAnsi("QenDB.ini", db.QenDbIni(publisher.Base64()));
  TLogger::Init(3, false);
  const std::string build = Build("2.0.0.1");
  db.db->Execute("insert into UPD_EXE values ('qenexport', '2.0.0.1', " + SqlBlob(build) + ", " +
                 SqlBlob(publisher.Sign(build)) + ")");
  TDbConnection dm;
  dm.OpenDB(server->user, server->password, "");

  // A folder where the new file should go: the step fails, named.
  MakeExecutable(inst.exe(), Build("1.0.0.0"));
  // A folder cannot be opened for writing as a file, so creating the new executable fails even for
  // a user whom file permissions would not stop.
  ForceFolder(inst.exe() + ".new");
  try {
    CheckForUpdate(dm, inst.exe());
    ADD_FAILURE() << "no error";
  } catch (const ECloseAppSilent&) {
    ADD_FAILURE() << "updated";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Ошибка обновления программы qenexport: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(inst.exe() + ".new"), std::string::npos) << e.what();
  }
  // The failed step leaves things as they were: the connection is closed and the running
  // executable is still the old build.
  EXPECT_FALSE(dm.Connected());
  EXPECT_EQ(test::ReadFile(inst.exe()), Build("1.0.0.0"));

  // rmdir removes only an empty folder, so the second attempt has a free path as long as the first
  // left nothing inside.
  rmdir((inst.exe() + ".new").c_str());
  try {
    // dm was left closed by the failed attempt and is passed on as it is: the check connects again
    // by itself. After a replacement it does not return but throws, and this exception is how the
    // program learns that it must end.
    CheckForUpdate(dm, inst.exe());
    ADD_FAILURE() << "no quiet exit";
  } catch (const ECloseAppSilent& e) {
    EXPECT_STREQ(e.what(), "Программа обновлена");
  }
  EXPECT_EQ(test::ReadFile(inst.exe()), build);

  // A database without the table: its error comes through.
  db.db->Execute("drop table UPD_EXE");
  // The missing table is reported as an error, not taken for "no update". Here too the connection
  // ends up closed.
  EXPECT_THROW(UpdateProgram(dm, inst.exe()), Error);
  EXPECT_FALSE(dm.Connected());
}

// The real program, installed in a folder of its own, finds a newer build
// in the database, checks its signature, swaps the files and starts the new
// build in its place with the same arguments.
class ProgramUpdate : public ::testing::Test {
 protected:
  // Prepares everything but QenDB.ini, which needs the publisher's key and is written by the
  // tests. The order matters: the database must exist before WriteAsync, and the program must be
  // copied before its bytes are kept in original_ for comparison.
  void SetUp() override {
    server_ = Server();
    // Skipping in SetUp keeps the test body from running, so the bodies may use server_ and db_
    // unchecked.
    if (!server_) GTEST_SKIP();
    db_ = std::make_unique<UpdateDb>(*server_);
    db_->WriteAsync();
    suffix_ = "_u" + std::to_string(getpid());
    ASSERT_EQ(test::RunCommand("cp '" + std::string(QEN_PROGRAM) + "' '" + inst_.exe() + "'"), 0);
    original_ = test::ReadFile(inst_.exe());
    inst_.WriteAnsi("qenexport.ini", "[PARAM]\nUSERNAME=" + server_->user + "\n");
    newer_ = NewerBuild();
  }

  // The program with a higher version compiled in: a stripped copy whose
  // version marker is raised (no second build of the whole program).
  std::string NewerBuild() {
    // Publish signs the file at this same path, so the bytes returned here and the ones stored in
    // the database are the same.
    const std::string path = tmp_ / "qenexport";
    EXPECT_EQ(test::RunCommand("strip -o '" + path + "' '" + std::string(QEN_PROGRAM) + "'"), 0);
    std::string bytes = test::ReadFile(path);
    // The closing zero is part of the search, so a longer version that merely begins with this one
    // does not match.
    const std::string marker = std::string("QEN-FILE-VERSION=") + QEN_VERSION + '\0';
    size_t at = bytes.find(marker);
    EXPECT_NE(at, std::string::npos);
    std::vector<int64_t> v;
    for (size_t p = 0, q; p <= std::string(QEN_VERSION).size(); p = q + 1) {
      q = std::string(QEN_VERSION).find('.', p);
      if (q == std::string::npos) q = std::string(QEN_VERSION).size();
      v.push_back(std::stoll(std::string(QEN_VERSION).substr(p, q - p)));
    }
    std::string raised = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                         std::to_string(v[3] + 1);
    if (raised.size() > std::string(QEN_VERSION).size()) raised = std::to_string(v[0] + 1) + ".0.0.0";
    EXPECT_LE(raised.size(), std::string(QEN_VERSION).size());
    version_ = raised;
    std::string field = "QEN-FILE-VERSION=" + raised;
    // Filled up with zeros to the old marker's length, so the replacement moves nothing else in
    // the executable and its internal offsets stay valid. The zeros also end the version text.
    field.resize(marker.size(), '\0');
    bytes.replace(at, marker.size(), field);
    MakeExecutable(path, bytes);
    return bytes;
  }

  std::string Script() const { return std::string(QEN_SOURCE_DIR) + "/scripts/sign-update.sh"; }

  // A key pair of the publisher; returns the QenDB.ini value.
  std::string NewKey(const std::string& file) {
    std::string out;
    EXPECT_EQ(test::RunCommand("bash '" + Script() + "' --new-key '" + file + "'", &out), 0) << out;
    EXPECT_EQ(out.rfind("PublicKey=", 0), 0u) << out;
    // Skips the ten characters of "PublicKey=" and takes the rest of that line, without the line
    // break.
    return out.substr(10, out.find('\n') - 10);
  }

  // Signs the newer build with key and stores it as the publisher does.
  void Publish(const std::string& key) {
    // ASSERT_ macros work only in functions returning void, which is why this helper can use them
    // while NewKey and NewerBuild, which return a value, use EXPECT_.
    std::string out;
    const std::string sql = tmp_ / "store.sql";
    // The script only signs the build and writes an SQL file; the database is not changed until
    // isql-fb runs that file below.
    ASSERT_EQ(test::RunCommand("bash '" + Script() + "' --sql '" + sql + "' '" + key + "' '" + (tmp_ / "qenexport") +
                                   "'",
                               &out),
              0)
        << out;
    ASSERT_EQ(test::RunCommand("isql-fb -q -user '" + server_->user + "' -password '" + server_->password + "' '" +
                                   server_->server + "/" + server_->port + ":" + db_->db->path() + "' -i '" + sql +
                                   "'",
                               &out),
              0)
        << out;
  }

  std::string Log() const { return test::InstallationLog(inst_.app_data(), suffix_); }

  test::TestInstall inst_;
  test::TempDir tmp_;
  std::optional<test::FbTestServer> server_;
  std::unique_ptr<UpdateDb> db_;
  // original_ and newer_ hold the full bytes of the installed program and of the raised build, so
  // the tests can tell exactly which of them is in place. version_ is set by NewerBuild.
  std::string suffix_, original_, newer_, version_;
};

TEST_F(ProgramUpdate, ASignedNewerBuildReplacesTheProgramWhichStartsAgain) {
  const std::string key = tmp_ / "publisher.pem";
  // The key has to exist before Publish signs with it. Its public half goes into the
  // installation's QenDB.ini, while the private file stays with the publisher.
  inst_.WriteAnsi("QenDB.ini", db_->QenDbIni(NewKey(key), suffix_));
  Publish(key);

  std::string out;
  int status = test::RunCommand("'" + inst_.exe() + "' -run=2Gis", &out);
  // The exit status and the output are the restarted build's: its export ran once.
  EXPECT_EQ(status, 1) << out;
  // The message must appear once: a second one would mean that the old build had exported as well
  // before it gave way.
  EXPECT_EQ(Count(out, "Ошибка выгрузки данных в \"2Gis\""), 1u) << out;

  EXPECT_EQ(test::ReadFile(inst_.exe()), newer_);
  EXPECT_EQ(test::ReadFile(inst_.exe() + ".old"), original_);
  EXPECT_FALSE(FileExists(inst_.exe() + ".new"));
  // Reads the version from the file on disk, which shows that the patched marker is found where
  // the program looks for it.
  EXPECT_EQ(GetFileVersion(inst_.exe()), version_);

  const std::string log = Log();
  size_t found = log.find(" Обнаружена новая версия программы qenexport " + version_ + "\r\n");
  size_t swapped = log.find(" Программа обновлена и будет перезапущена\r\n");
  // The old process closes its log properly before the new build writes its own header, hence the
  // search from the line of the swap. A missing line gives npos, the largest value, so it fails
  // one of the order checks or the last search below.
  size_t finished = log.find(" finished successful\r\n", swapped);
  size_t second = log.find("File version: " + version_ + "\r\n");
  ASSERT_NE(found, std::string::npos) << log;
  EXPECT_LT(found, swapped);
  EXPECT_LT(swapped, finished);
  EXPECT_LT(finished, second);
  EXPECT_NE(log.find(" Версия : " + version_ + "\r\n", second), std::string::npos);
  EXPECT_EQ(Count(log, "Обнаружена новая версия"), 1u);  // the new build is not outdated
  // The new build took the place of the old process: the same process id.
  std::smatch m;
  std::vector<std::string> pids;
  // Each search goes on behind the previous match, so the ids are collected in the order of the
  // log. The count is asserted before they are compared, since fewer than two would make the
  // indexing invalid.
  for (auto it = log.cbegin(); std::regex_search(it, log.cend(), m, std::regex(" process (\\d+) started"));
       it = m.suffix().first)
    pids.push_back(m[1]);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(pids[0], pids[1]);
}

TEST_F(ProgramUpdate, ABuildSignedWithAnotherKeyChangesNothing) {
  const std::string key = tmp_ / "publisher.pem", stranger = tmp_ / "stranger.pem";
  inst_.WriteAnsi("QenDB.ini", db_->QenDbIni(NewKey(key), suffix_));
  // The returned public key is dropped on purpose: the installation goes on trusting the first
  // key. Both come from the same script, so the stranger's signature is well formed and differs
  // only in who made it.
  NewKey(stranger);
  Publish(stranger);

  std::string out;
  // A refused update does not stop the program. The old build carries on with the export asked
  // for, which ends with status 1 as in the test above.
  EXPECT_EQ(test::RunCommand("'" + inst_.exe() + "' -run=2Gis", &out), 1) << out;
  EXPECT_EQ(test::ReadFile(inst_.exe()), original_);
  EXPECT_FALSE(FileExists(inst_.exe() + ".new"));
  // No .old file means the swap was not even begun, as the executable is set aside under that name
  // when it is replaced.
  EXPECT_FALSE(FileExists(inst_.exe() + ".old"));
  const std::string log = Log();
  EXPECT_NE(log.find(" Обновление программы qenexport " + version_ +
                     " не установлено: подпись (EXE_SIGN) не подходит к файлу и ключу издателя\r\n"),
            std::string::npos)
      << log;
  // One start in the log: the program did not launch itself again after the refusal.
  EXPECT_EQ(Count(log, " started\r\n"), 1u);
}
