#pragma once
// The connection module: the program's one connection to the pharmacy
// database and the read-only transaction that every query runs in.
#include <string>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace qen {

class TQuery;

// Knows where the database is (QenDB.ini of the settings folder), connects
// with the user and password of the settings, logs the database version.
// Each opening starts one read-only read-committed transaction, which ends
// with the connection. Errors leave as translated DbError (see dberror.h).
class TdmConnect {
 public:
  // How long a connect may wait for a server that does not answer.
  static constexpr int kConnectTimeoutSeconds = 15;

  TdmConnect() = default;
  ~TdmConnect();
  TdmConnect(const TdmConnect&) = delete;
  TdmConnect& operator=(const TdmConnect&) = delete;

  // [Db] Path of QenDB.ini in the settings folder (platform::ConfigDir).
  static std::string GetDbPath();
  // What the client is given for a database path: "server/port:" + path,
  // or the path alone when [Db] Server is "embedded".
  static std::string ConnectString(const std::string& db_path);

  // Connects (an empty db_path means GetDbPath), logs the path and the
  // database version. The settings stay for later Open calls.
  void OpenDB(const std::string& user, const std::string& pass, std::string db_path);
  // Connects with the settings of the last OpenDB; nothing when connected.
  void Open();
  // Ends the transaction and the connection; never raises.
  void Close();
  bool Connected() const { return attachment_ != nullptr; }

  // The connect string of the last OpenDB (no user, no password).
  const std::string& DatabaseName() const { return connect_string_; }

  // For the queries of this connection.
  Firebird::IAttachment* attachment() const { return attachment_; }
  Firebird::ITransaction* transaction() const { return transaction_; }

 private:
  friend class TQuery;
  void Register(TQuery* q) { queries_.push_back(q); }
  void Unregister(TQuery* q);

  std::string connect_string_;
  bool embedded_ = false;
  std::string user_;
  std::string password_;
  Firebird::IAttachment* attachment_ = nullptr;
  Firebird::ITransaction* transaction_ = nullptr;
  std::vector<TQuery*> queries_;
};

}  // namespace qen
