#pragma once
// The connection module: the program's one connection to the pharmacy
// database and the read-only transaction that every query runs in.
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/installation.h"
#include "db/fb_ref.h"
#include "db/watchdog.h"

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace qen {

class TQuery;

// Knows where the database is (the installation), connects
// with the user and password of the settings, logs the database version.
// Each opening starts one read-only read-committed transaction, which ends
// with the connection. Errors leave as translated DbError (see dberror.h).
// While the connection is open a watchdog ends it when the database makes
// no progress for [Db] StallTimeout seconds; the stuck call then fails with
// an Error that names the timeout.
// The program hands it the installation read at start; without one (a
// tool, a test) each OpenDB reads QenDB.ini of the settings folder.
class TDbConnection {
 public:
  // How long a connect may wait for a server that does not answer (less
  // when StallTimeout is shorter).
  static constexpr int kConnectTimeoutSeconds = 15;

  TDbConnection();
  ~TDbConnection();
  TDbConnection(const TDbConnection&) = delete;
  TDbConnection& operator=(const TDbConnection&) = delete;

  // The installation for every later OpenDB.
  void SetInstallation(const InstallationSettings& installation) { given_ = installation; }
  // The installation of the last OpenDB.
  const InstallationSettings& installation() const { return installation_; }

  // Connects (an empty db_path means the installation's [Db] Path), logs
  // the path and the database version. The settings stay for later Open
  // calls.
  void OpenDB(const std::string& user, const std::string& pass, std::string db_path);
  // Takes the installation, database and login of another connection's
  // last OpenDB, without connecting: a second connection for a run that
  // goes on beside the first one's.
  void CopySettingsFrom(const TDbConnection& other);
  // Connects with the settings of the last OpenDB; nothing when connected.
  void Open();
  // Ends the transaction and the connection; never raises.
  void Close();
  bool Connected() const { return static_cast<bool>(attachment_); }

  // The pages of the engine's cache for the database, as it reports them.
  int CachePages();

  // The connect string of the last OpenDB (no user, no password).
  const std::string& DatabaseName() const { return connect_string_; }

  // For the queries of this connection.
  Firebird::IAttachment* attachment() const { return attachment_.get(); }
  Firebird::ITransaction* transaction() const { return transaction_.get(); }

  // The watchdog to tell about every call on this connection.
  DbWatchdog* watchdog() { return &watchdog_; }
  // After a failed call: when the watchdog ended the connection, raises
  // the error that says so in place of the client's.
  void ThrowIfStalled() const;

 private:
  friend class TQuery;
  void Attach(int connect_timeout);
  void AbortStalled();
  void Register(TQuery* q) { queries_.push_back(q); }
  void Unregister(TQuery* q);

  std::optional<InstallationSettings> given_;
  InstallationSettings installation_;
  std::string connect_string_;
  bool embedded_ = false;
  int remote_port_ = -1;
  std::set<unsigned long> sockets_before_attach_;
  std::string user_;
  std::string password_;
  fb::Ref<Firebird::IAttachment> attachment_;
  fb::Ref<Firebird::ITransaction> transaction_;
  std::vector<TQuery*> queries_;
  // What the watchdog's thread may end; set once the attach has returned.
  std::atomic<Firebird::IAttachment*> watched_{nullptr};
  DbWatchdog watchdog_;
};

// The embedded engine keeps its lock files in FIREBIRD_LOCK, by default
// /tmp/firebird: where a Firebird server runs that folder is its user's,
// and a service with PrivateTmp does not share it. Unless the variable is
// set already, a program with a runtime folder (the service's) uses
// runtime_folder + "firebird", made for its own user; every program of the
// installation then meets the same lock files. Before the engine loads.
void SetEmbeddedLockFolder(const std::string& runtime_folder);

// Ends the database client and, in this process, the embedded engine:
// whatever is still attached is let go, and the engine's threads have ended
// when it returns (it waits at most 10 seconds). Last thing before exit;
// nothing of the database works after it.
void ShutdownDatabaseClient();

}  // namespace qen
