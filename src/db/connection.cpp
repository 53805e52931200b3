#include "db/connection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "core/codepage.h"
#include "core/error.h"
#include "core/log.h"
#include "db/engine_root.h"
#include "db/fbapi.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "platform/sockets.h"

namespace qen {
namespace {

// Held while one connection of the process connects (see Open).
std::mutex& ConnectMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Here, where the client's types are complete: the holders of the
// attachment and the transaction release them.
TDbConnection::TDbConnection() = default;

TDbConnection::~TDbConnection() {
  Close();
  for (TQuery* q : queries_) q->ConnectionGone();
}

void SetEmbeddedLockFolder(const std::string& runtime_folder) {
  if (runtime_folder.empty() || std::getenv("FIREBIRD_LOCK")) return;
  const std::string folder = runtime_folder + (runtime_folder.back() == '/' ? "" : "/") + "firebird";
  // An existing folder stays as it is; one that cannot be made leaves the
  // engine's default, and its error then says what is wrong.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  setenv("FIREBIRD_LOCK", folder.c_str(), 1);
}

void TDbConnection::Unregister(TQuery* q) {
  queries_.erase(std::remove(queries_.begin(), queries_.end(), q), queries_.end());
}

void TDbConnection::ThrowIfStalled() const {
  if (!watchdog_.Fired()) return;
  throw Error("База данных не отвечает дольше " + std::to_string(watchdog_.seconds()) +
              " сек. (QenDB.ini, [Db] StallTimeout): соединение прервано");
}

// On the watchdog's thread. The abort closes the client side of the
// connection at once, without asking the server, so the stuck call fails.
void TDbConnection::AbortStalled() {
  Firebird::IAttachment* attachment = watched_.load();
  if (!attachment) {
    // Still connecting: the client gives no handle to end yet, so its
    // socket to the server is shut down under it.
    if (remote_port_ > 0) platform::ShutdownNewSockets(sockets_before_attach_, remote_port_);
    return;
  }
  Firebird::CheckStatusWrapper st(fb::Master()->getStatus());
  attachment->cancelOperation(&st, fb_cancel_abort);
  st.dispose();
}

void ShutdownDatabaseClient() {
  Firebird::CheckStatusWrapper st(fb::Master()->getStatus());
  fb::Ref<Firebird::IProvider> dispatcher(fb::Master()->getDispatcher());
  dispatcher->shutdown(&st, 10000, fb_shutrsn_app_stopped);
  st.dispose();
}

void TDbConnection::OpenDB(const std::string& user, const std::string& pass, std::string db_path) {
  installation_ = given_ ? *given_ : ReadInstallation();
  if (db_path.empty()) db_path = installation_.DbPath();
  TLogger::LogStr("БД: " + db_path);
  Close();
  connect_string_ = installation_.ConnectString(db_path);
  embedded_ = connect_string_ == db_path;
  remote_port_ = embedded_ ? -1 : static_cast<int>(installation_.port);
  user_ = user;
  password_ = pass;
  Open();

  TQuery pred(*this, "qrPred");
  pred.SetSQL(QueryText("common", "qrPred"));
  pred.Open();
  TLogger::LogStr("Версия БД: " + pred.FieldByName("SYSVERNO").AsText());
  if (embedded_ && !EmbeddedEngineNote().empty()) TLogger::LogStr(EmbeddedEngineNote());
  // What the database got of the setting (a server keeps its own).
  if (!installation_.cache_pages_text.empty())
    TLogger::LogStr("Кэш БД: " + std::to_string(CachePages()) + " стр. (QenDB.ini, [Db] CachePages=" +
                    installation_.cache_pages_text + ")");
  TLogger::LogStr(TLogger::SingleLine());
  pred.Close();
}

void TDbConnection::CopySettingsFrom(const TDbConnection& other) {
  Close();
  given_ = other.given_;
  installation_ = other.installation_;
  connect_string_ = other.connect_string_;
  embedded_ = other.embedded_;
  remote_port_ = other.remote_port_;
  user_ = other.user_;
  password_ = other.password_;
}

void TDbConnection::Open() {
  if (Connected()) return;
  if (connect_string_.empty()) throw Error("Не задан путь к базе данных");
  const int stall_seconds = installation_.stall_timeout_seconds;
  std::exception_ptr failure;
  {
    // One connect at a time in the process: a stalled connect is ended by
    // shutting down the sockets to the server that appeared since it began,
    // and these must not include another run's.
    std::lock_guard one_at_a_time(ConnectMutex());
    sockets_before_attach_ = platform::OpenSocketIds();
    watchdog_.Start(stall_seconds, [this] { AbortStalled(); });
    try {
      DbCallScope call(&watchdog_);
      // The client's own connect timeout a second after the watchdog's: a
      // server that answers nothing is ended by the watchdog, whose error
      // names the setting, not by a race between the two.
      Attach(std::min(kConnectTimeoutSeconds, stall_seconds + 1));
      return;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  Close();
  ThrowIfStalled();
  std::rethrow_exception(failure);
}

void TDbConnection::Attach(int connect_timeout) {
  fb::Guard([&] {
    fb::Status st;
    fb::XpbHolder dpb{fb::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0)};
    dpb.xpb->insertString(&st, isc_dpb_user_name, user_.c_str());
    dpb.xpb->insertString(&st, isc_dpb_password, password_.c_str());
    dpb.xpb->insertString(&st, isc_dpb_sql_role_name, "ADMROLE");
    // UTF-8 on the wire, whatever the columns hold: a character that a
    // file's code page lacks becomes "?" in that file, where the writers
    // convert, instead of failing the query on the server.
    dpb.xpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    dpb.xpb->insertInt(&st, isc_dpb_connect_timeout, connect_timeout);
    if (embedded_) {
      // The engine in this process, whatever the client's configuration
      // says, and its page cache for the database when this connection
      // opens it. (A server keeps to its own configuration.)
      std::string config = "Providers=Engine12\n";
      if (installation_.cache_pages > 0)
        config += "DefaultDbCachePages=" + std::to_string(installation_.cache_pages) + "\n";
      dpb.xpb->insertString(&st, isc_dpb_config, config.c_str());
    }

    {
      fb::Ref<Firebird::IProvider> provider(fb::Master()->getDispatcher());
      attachment_.Reset(provider->attachDatabase(&st, connect_string_.c_str(), dpb.xpb->getBufferLength(&st),
                                                 dpb.xpb->getBuffer(&st)));
    }
    watched_ = attachment_.get();

    // Read-only read committed: sees what others committed, never holds back
    // garbage collection, never waits for a lock.
    fb::XpbHolder tpb{fb::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::TPB, nullptr, 0)};
    tpb.xpb->insertTag(&st, isc_tpb_read);
    tpb.xpb->insertTag(&st, isc_tpb_read_committed);
    tpb.xpb->insertTag(&st, isc_tpb_rec_version);
    tpb.xpb->insertTag(&st, isc_tpb_nowait);
    transaction_.Reset(
        attachment_->startTransaction(&st, tpb.xpb->getBufferLength(&st), tpb.xpb->getBuffer(&st)));
  });
}

int TDbConnection::CachePages() {
  DbCallScope call(&watchdog_);
  try {
    return fb::Guard([&] {
      fb::Status st;
      const unsigned char item = isc_info_num_buffers;
      unsigned char answer[16] = {};
      attachment_->getInfo(&st, 1, &item, sizeof answer, answer);
      // The item, the value's length in 2 bytes, the value; little-endian.
      if (answer[0] != isc_info_num_buffers) return 0;
      const unsigned length = answer[1] | answer[2] << 8;
      int pages = 0;
      for (unsigned i = 0; i < length && i < 4; ++i) pages |= answer[3 + i] << (8 * i);
      return pages;
    });
  } catch (...) {
    ThrowIfStalled();
    throw;
  }
}

void TDbConnection::Close() {
  {
    // A server that stalls now would hold up the end of the run.
    DbCallScope call(attachment_ ? &watchdog_ : nullptr);
    for (TQuery* q : queries_) q->Unprepare();
    // Nothing was written; a transaction that cannot commit (server gone)
    // is only let go.
    fb::EndOrRelease(transaction_, [](auto* t, fb::Status* st) { t->commit(st); });
    fb::EndOrRelease(attachment_, [](auto* a, fb::Status* st) { a->detach(st); });
  }
  watchdog_.Stop();
  watched_ = nullptr;
}

}  // namespace qen
