#pragma once
// The installation: QenDB.ini of the settings folder, read once when the
// program starts and handed to whatever needs it (log, connection, settings,
// self-update) instead of each of them opening the file.
#include <cstdint>
#include <string>

namespace qen {

struct InstallationSettings {
  static constexpr int kDefaultStallTimeoutSeconds = 300;
  // Bounds of CachePages: the engine's least, and a ceiling against a slip
  // of the keyboard (a million pages of 16 KB are 16 GB).
  static constexpr int kMinCachePages = 50;
  static constexpr int kMaxCachePages = 1000000;

  std::string file;  // full name of QenDB.ini
  bool exists = false;
  // [Db]
  std::string db_path;           // Path, as the server knows it; may be empty
  std::string server;            // Server, "localhost" when absent or empty
  int64_t port = 3050;           // Port
  int stall_timeout_seconds = kDefaultStallTimeoutSeconds;  // StallTimeout, checked
  std::string default_password;  // DefaultPassword, else QEN_DB_PASSWORD
  // CachePages: the embedded engine's page cache for the database, in
  // pages (0, absent or out of bounds: what the engine's configuration
  // says, 2048 in the program's SuperClassic root). Runs several at a
  // time read the database through one cache; one too small for all of them
  // makes each re-read the pages the other pushed out. A server's cache is
  // set in the server's configuration.
  int cache_pages = 0;
  std::string cache_pages_text;  // as written, for the log; empty when absent
  // EngineMode: the embedded engine's architecture. SuperClassic (the
  // default, and for any other value): each connection has a page cache of
  // its own, so runs several at a time do not wait on each other's pages;
  // the program gives the engine a configuration of its own for it (see
  // db/engine_root.h). Super: the engine's own configuration, as the
  // system's firebird.conf says. A server keeps its own mode.
  static constexpr const char* kEngineSuperClassic = "SuperClassic";
  static constexpr const char* kEngineSuper = "Super";
  std::string engine_mode = kEngineSuperClassic;
  // [Exe] ExeSuffix, [Log] LogRootDir (both trimmed), [Update] PublicKey.
  std::string exe_suffix;
  std::string log_root_dir;
  std::string update_public_key;

  // [Db] Path; raises "Не найден файл <file>" or "В файле <file> не найден
  // путь к базе данных." when there is none.
  std::string DbPath() const;
  // [Db] Server is "embedded": the path is opened with the engine in this
  // process.
  bool Embedded() const;
  // What the client is given for a database path: "server/port:" + path,
  // or the path alone for the embedded engine.
  std::string ConnectString(const std::string& db_path) const;
};

// Reads QenDB.ini of the folder (with trailing "/"); a missing file reads as
// empty, with every default.
InstallationSettings ReadInstallation(const std::string& config_dir);
// The same for the settings folder (platform::ConfigDir).
InstallationSettings ReadInstallation();

}  // namespace qen
