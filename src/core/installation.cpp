/*
 * Loads the settings file into one plain struct that is queried afterwards without going back to
 * disk. ReadInstallation reads through a single IniFile and keeps the struct's default where the
 * stall timeout or cache size is out of bounds. A missing file or database path raises nothing
 * while loading; the error comes when DbPath is called.
 */
#include "core/installation.h"

#include <cstdlib>

#include "core/codepage.h"
#include "core/error.h"
#include "core/format.h"
#include "core/ini.h"
#include "platform/system.h"

namespace qen {

std::string InstallationSettings::DbPath() const {
  if (!exists) throw Error("Не найден файл " + file);
  if (db_path.empty()) throw Error("В файле " + file + " не найден путь к базе данных.");
  return db_path;
}

bool InstallationSettings::Embedded() const { return SameTextI(server, "embedded"); }

std::string InstallationSettings::ConnectString(const std::string& path) const {
  if (Embedded()) return path;
  // With the defaults and path "/data/a.fdb" this gives "localhost/3050:/data/a.fdb".
  return server + "/" + std::to_string(port) + ":" + path;
}

InstallationSettings ReadInstallation(const std::string& config_dir) {
  InstallationSettings r;
  r.file = config_dir + "QenDB.ini";
  IniFile ini(r.file);
  r.exists = ini.Exists();
  r.db_path = ini.ReadString("Db", "Path", "");
  r.server = ini.ReadString("Db", "Server", "");
  // A bare "Server=" line is found with an empty value, so the reader's own default would not
  // apply.
  if (r.server.empty()) r.server = "localhost";
  r.port = ini.ReadInteger("Db", "Port", 3050);
  const int64_t stall = ini.ReadInteger("Db", "StallTimeout", InstallationSettings::kDefaultStallTimeoutSeconds);
  // Compared as 64-bit before the cast, so a huge number cannot wrap into range; 0 or 86401 leaves
  // 300.
  if (stall > 0 && stall <= 24 * 3600) r.stall_timeout_seconds = static_cast<int>(stall);
  r.cache_pages_text = Trim(ini.ReadString("Db", "CachePages", ""));
  // Text such as "12x" reads as 0, below the minimum, so cache_pages stays 0 while
  // cache_pages_text keeps what was written.
  const int64_t pages = ini.ReadInteger("Db", "CachePages", 0);
  if (pages >= InstallationSettings::kMinCachePages && pages <= InstallationSettings::kMaxCachePages)
    r.cache_pages = static_cast<int>(pages);
  if (SameTextI(Trim(ini.ReadString("Db", "EngineMode", "")), InstallationSettings::kEngineSuper))
    r.engine_mode = InstallationSettings::kEngineSuper;
  r.default_password = Trim(ini.ReadString("Db", "DefaultPassword", ""));
  // The environment counts only when the file gives no password, and its value is taken untrimmed.
  if (r.default_password.empty()) {
    if (const char* env = std::getenv("QEN_DB_PASSWORD")) r.default_password = env;
  }
  r.exe_suffix = Trim(ini.ReadString("Exe", "ExeSuffix", ""));
  r.log_root_dir = Trim(ini.ReadString("Log", "LogRootDir", ""));
  r.update_public_key = Trim(ini.ReadString("Update", "PublicKey", ""));
  return r;
}

InstallationSettings ReadInstallation() { return ReadInstallation(platform::ConfigDir()); }

}  // namespace qen
