/*
 * Creates a Firebird database for a test, runs SQL in it and drops it at the end. The server
 * settings come from environment variables; the embedded engine needs just a file name. Both
 * constructors go through Create, which keeps the connect string, user and password so that Attach
 * can connect again after Detach. Execute and the destructor call Attach first, so they work
 * whether or not the connection is open. A null attachment_ means "not connected", and each method
 * that opens or ends the connection keeps it so.
 */
#include "db/fb_test_db.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "db/fbapi.h"

namespace qen::test {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::optional<FbTestServer> TestServerFromEnv(std::string* why) {
  FbTestServer s;
  s.path = Env("QEN_TEST_FB_PATH");
  s.user = Env("QEN_TEST_FB_USER");
  s.password = Env("QEN_TEST_FB_PASSWORD");
  // An unset and an empty variable count alike, so the defaults localhost and 3050 stay unless a
  // real value is given.
  if (!Env("QEN_TEST_FB_SERVER").empty()) s.server = Env("QEN_TEST_FB_SERVER");
  if (!Env("QEN_TEST_FB_PORT").empty()) s.port = Env("QEN_TEST_FB_PORT");
  if (s.path.empty() || s.user.empty()) {
    if (why)
      *why =
          "The Firebird test server is not set up (QEN_TEST_FB_PATH / QEN_TEST_FB_USER are empty). "
          "Start it with `bash scripts/firebird.sh start` and run the tests after "
          "`eval \"$(bash scripts/firebird.sh env)\"`.";
    return std::nullopt;
  }
  return s;
}

ScratchDb::ScratchDb(const FbTestServer& server) {
  static std::atomic<int> counter{0};
  // The server makes the file and refuses a name that exists: a file left
  // by a killed test of an earlier process with the same pid would fail
  // this one, so the name carries a random part too.
  static const std::string run = [] {
    std::random_device random;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
    return std::string(hex);
  }();
  path_ = "/tmp/qen_dbtest_" + std::to_string(getpid()) + "_" + run + "_" + std::to_string(++counter) + ".fdb";
  // The connect string has the form server/port:path, for example
  // localhost/3050:/tmp/qen_dbtest_4711_0a1b2c3d_1.fdb.
  Create(server.server + "/" + server.port + ":" + path_, server.user, server.password, false);
}

ScratchDb::ScratchDb(const std::string& file) : path_(file) { Create(file, "SYSDBA", "", true); }

void ScratchDb::Create(const std::string& connect_string, const std::string& user, const std::string& password,
                       bool embedded) {
  connect_string_ = connect_string;
  user_ = user;
  password_ = password;
  embedded_ = embedded;
  fb::Guard([&] {
    fb::Status st;
    fb::XpbHolder dpb{fb::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0)};
    dpb.xpb->insertString(&st, isc_dpb_user_name, user_.c_str());
    if (!password_.empty()) dpb.xpb->insertString(&st, isc_dpb_password, password_.c_str());
    // The database character set is fixed at creation, so Attach does not repeat it; the
    // connection character set belongs to each attachment and is set in both places.
    dpb.xpb->insertString(&st, isc_dpb_set_db_charset, "WIN1251");
    dpb.xpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    if (embedded_) dpb.xpb->insertString(&st, isc_dpb_config, "Providers=Engine12");
    Firebird::IProvider* provider = fb::Master()->getDispatcher();
    try {
      attachment_ = provider->createDatabase(&st, connect_string_.c_str(), dpb.xpb->getBufferLength(&st),
                                             dpb.xpb->getBuffer(&st));
    } catch (...) {
      // The provider reference is given back on both paths; the attachment does not need it
      // afterwards.
      provider->release();
      throw;
    }
    provider->release();
  });
}

void ScratchDb::Attach() {
  if (attachment_) return;
  fb::Guard([&] {
    fb::Status st;
    fb::XpbHolder dpb{fb::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0)};
    dpb.xpb->insertString(&st, isc_dpb_user_name, user_.c_str());
    if (!password_.empty()) dpb.xpb->insertString(&st, isc_dpb_password, password_.c_str());
    dpb.xpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    if (embedded_) dpb.xpb->insertString(&st, isc_dpb_config, "Providers=Engine12");
    Firebird::IProvider* provider = fb::Master()->getDispatcher();
    try {
      attachment_ = provider->attachDatabase(&st, connect_string_.c_str(), dpb.xpb->getBufferLength(&st),
                                             dpb.xpb->getBuffer(&st));
    } catch (...) {
      provider->release();
      throw;
    }
    provider->release();
  });
}

void ScratchDb::Execute(const std::string& sql) {
  Attach();
  fb::Guard([&] {
    fb::Status st;
    // Each statement has a transaction of its own, so a table created by one call is committed
    // before the next call uses it.
    Firebird::ITransaction* tra = attachment_->startTransaction(&st, 0, nullptr);
    try {
      // Length 0 tells Firebird that the SQL text ends at its null character.
      attachment_->execute(&st, tra, 0, sql.c_str(), SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
      tra->commit(&st);
    } catch (...) {
      fb::Status st2;
      try {
        tra->rollback(&st2);
      } catch (const Firebird::FbException&) {
        // A successful commit or rollback frees the transaction interface; only after a failed
        // rollback is it released by hand.
        tra->release();
      }
      throw;
    }
  });
}

void ScratchDb::Detach() {
  if (!attachment_) return;
  fb::Status st;
  try {
    attachment_->detach(&st);
  } catch (const Firebird::FbException&) {
    attachment_->release();
  }
  attachment_ = nullptr;
}

ScratchDb::~ScratchDb() {
  try {
    // Dropping needs a live connection, and the test may have called Detach. Nothing may be thrown
    // out of a destructor, so a failure just disconnects.
    Attach();
    fb::Status st;
    attachment_->dropDatabase(&st);
    attachment_ = nullptr;
  } catch (...) {
    Detach();
  }
  // Removes the file if the drop failed; after a successful drop there is nothing left to unlink.
  if (embedded_) unlink(path_.c_str());
}

}  // namespace qen::test
