#include "db/connection.h"

#include <algorithm>

#include "core/codepage.h"
#include "core/error.h"
#include "core/ini.h"
#include "core/log.h"
#include "db/fbapi.h"
#include "db/query.h"
#include "platform/system.h"

namespace qen {

TdmConnect::~TdmConnect() {
  Close();
  for (TQuery* q : queries_) q->ConnectionGone();
}

void TdmConnect::Unregister(TQuery* q) {
  queries_.erase(std::remove(queries_.begin(), queries_.end(), q), queries_.end());
}

std::string TdmConnect::GetDbPath() {
  std::string file = platform::ConfigDir() + "QenDB.ini";
  IniFile ini(file);
  if (!ini.Exists()) throw Error("Не найден файл " + file);
  std::string path = ini.ReadString("Db", "Path", "");
  if (path.empty()) throw Error("В файле " + file + " не найден путь к базе данных.");
  return path;
}

std::string TdmConnect::ConnectString(const std::string& db_path) {
  IniFile ini(platform::ConfigDir() + "QenDB.ini");
  std::string server = ini.ReadString("Db", "Server", "");
  if (server.empty()) server = "localhost";
  if (SameTextI(server, "embedded")) return db_path;
  int64_t port = ini.ReadInteger("Db", "Port", 3050);
  return server + "/" + std::to_string(port) + ":" + db_path;
}

void TdmConnect::OpenDB(const std::string& user, const std::string& pass, std::string db_path) {
  if (db_path.empty()) db_path = GetDbPath();
  TLogger::LogStr("БД: " + db_path);
  Close();
  connect_string_ = ConnectString(db_path);
  embedded_ = connect_string_ == db_path;
  user_ = user;
  password_ = pass;
  Open();

  TQuery pred(*this, "qrPred");
  pred.SetSQL("select sysverno from organization");
  pred.Open();
  TLogger::LogStr("Версия БД: " + pred.FieldByName("SYSVERNO").AsText());
  TLogger::LogStr(TLogger::SingleLine());
  pred.Close();
}

void TdmConnect::Open() {
  if (Connected()) return;
  if (connect_string_.empty()) throw Error("Не задан путь к базе данных");
  fb::Guard([&] {
    fb::Status st;
    fb::XpbHolder dpb{fb::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0)};
    dpb.xpb->insertString(&st, isc_dpb_user_name, user_.c_str());
    dpb.xpb->insertString(&st, isc_dpb_password, password_.c_str());
    dpb.xpb->insertString(&st, isc_dpb_sql_role_name, "ADMROLE");
    dpb.xpb->insertString(&st, isc_dpb_lc_ctype, "WIN1251");
    dpb.xpb->insertInt(&st, isc_dpb_connect_timeout, kConnectTimeoutSeconds);
    // The engine in this process, whatever the client's configuration says.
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

    // Read-only read committed: sees what others committed, never holds back
    // garbage collection, never waits for a lock.
    fb::XpbHolder tpb{fb::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::TPB, nullptr, 0)};
    tpb.xpb->insertTag(&st, isc_tpb_read);
    tpb.xpb->insertTag(&st, isc_tpb_read_committed);
    tpb.xpb->insertTag(&st, isc_tpb_rec_version);
    tpb.xpb->insertTag(&st, isc_tpb_nowait);
    try {
      transaction_ = attachment_->startTransaction(&st, tpb.xpb->getBufferLength(&st), tpb.xpb->getBuffer(&st));
    } catch (...) {
      Close();
      throw;
    }
  });
}

void TdmConnect::Close() {
  for (TQuery* q : queries_) q->Unprepare();
  // Nothing was written; a transaction that cannot commit (server gone)
  // is only let go.
  fb::EndOrRelease(transaction_, [](auto* t, fb::Status* st) { t->commit(st); });
  fb::EndOrRelease(attachment_, [](auto* a, fb::Status* st) { a->detach(st); });
}

}  // namespace qen
