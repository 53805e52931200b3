/*
 * Records finished export runs, with their files and unit row counts, in an SQLite database and
 * reads them back. During a run BeginRun and AddDelivered gather data in a map under a mutex; the
 * observer's RunEnded takes it out and returns a function that calls Record. Record creates or
 * migrates the database, inserts the run in one transaction and prunes when the last pruning is a
 * day old. Each operation opens its own connection, and readers never create a schema. A run that
 * cannot be written ends in a warning, so the export itself is not failed by its journal.
 */
#include "journal/journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "config/targets.h"
#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"

namespace qen {
namespace {

using Clock = std::chrono::system_clock;

// The form in which started_ms, ended_ms and pruned_ms are stored; anything finer than a
// millisecond is cut off, so a time read back may be slightly earlier than the one written.
int64_t Millis(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
Clock::time_point FromMillis(int64_t ms) { return Clock::time_point(std::chrono::milliseconds(ms)); }

// An SQLite failure with its code, so that a corrupt file can be told
// from a busy or read-only one.
struct SqlError : Error {
  SqlError(int code, const std::string& text) : Error(text), code(code) {}
  int code;
};

// Owns one SQLite connection. It cannot be copied, since two owners would close the same handle
// twice.
class Db {
 public:
  Db(const std::string& path, int flags, int busy_ms) {
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      // A failed open still hands out a handle, and a constructor that
      // raises runs no destructor: closed here.
      const SqlError error(rc & 0xff, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
      // Only after SqlError has copied the message, whose text belongs to the handle.
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw error;
    }
    // From here on a call that meets another connection's lock waits up to busy_ms before it fails
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, busy_ms);
    sqlite3_extended_result_codes(db_, 0);
  }
  ~Db() { sqlite3_close_v2(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Raise(rc);
  }
  // The mask keeps the primary code, which is what IsCorrupt and RetryWhileBusy compare with: 517,
  // a special case of busy, becomes 5, SQLITE_BUSY.
  [[noreturn]] void Raise(int rc) const {
    throw SqlError(rc & 0xff, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement, finalized with the object. It keeps a reference to its Db, so the Db
// must be declared first and outlive it. Parameters count from 1, result columns from 0.
class Stmt {
 public:
  Stmt(Db& db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db.get(), sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) db.Raise(rc);
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as the result of
    // RunStatusWord may be bound.
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // True while a row is there.
  bool Step() {
    // Errors of inserts and updates surface here as SqlError, so callers that ignore the returned
    // bool still learn of a failure.
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) db_.Raise(rc);
    return false;
  }
  void Reset() {
    // A reset keeps the old bindings, hence the separate clearing. Its result repeats the error of
    // the last step, which Step has already raised.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const {
    // The text is fetched before its length, because the conversion to text can change the number
    // of bytes. An SQL NULL comes back as an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  Db& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Each step takes the schema from version i to i + 1; a new version adds
// one at the end and never changes those before it.
const char* const kMigrations[] = {
    "CREATE TABLE runs(id INTEGER PRIMARY KEY, run_id TEXT NOT NULL, code TEXT NOT NULL, "
    "trigger TEXT NOT NULL, started_ms INTEGER NOT NULL, ended_ms INTEGER NOT NULL, "
    "utc_offset_min INTEGER NOT NULL, outcome TEXT NOT NULL, result TEXT NOT NULL, "
    "rows INTEGER NOT NULL, files INTEGER NOT NULL, bytes INTEGER NOT NULL);"
    "CREATE INDEX runs_by_code ON runs(code, started_ms);"
    "CREATE INDEX runs_by_start ON runs(started_ms);"
    "CREATE TABLE files(run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE, "
    "seq INTEGER NOT NULL, name TEXT NOT NULL, sub_dir TEXT NOT NULL, replace_path TEXT NOT NULL, "
    "destination TEXT NOT NULL, bytes INTEGER NOT NULL, sha256 TEXT NOT NULL, reply TEXT NOT NULL, "
    "kept TEXT NOT NULL);"
    "CREATE INDEX files_by_run ON files(run);"
    "CREATE TABLE units(run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE, "
    "unit TEXT NOT NULL, rows INTEGER NOT NULL);"
    "CREATE INDEX units_by_run ON units(run);",
};
// Follows from the length of the list, so appending a step raises the version by itself.
constexpr int64_t kSchemaVersion = sizeof(kMigrations) / sizeof(kMigrations[0]);

// Brings the schema to kSchemaVersion in one transaction. BEGIN IMMEDIATE takes the write lock
// before the version is read, so two processes that open a new journal together cannot both run
// the same step. A file with a higher version than the program knows is refused and left
// unchanged.
void Migrate(Db& db) {
  db.Exec("BEGIN IMMEDIATE");
  try {
    db.Exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL, pruned_ms INTEGER NOT NULL)");
    int64_t version = 0;
    bool row = false;
    {
      // The block finalizes this query before the steps below change the schema.
      Stmt get(db, "SELECT version FROM schema_version");
      if ((row = get.Step())) version = get.Int(0);
    }
    if (version > kSchemaVersion)
      throw Error("журнал выгрузок новой версии " + std::to_string(version) + ", программа знает версию " +
                  std::to_string(kSchemaVersion));
    // A new file counts as version 0 and runs the whole list; a file at version v starts with
    // kMigrations[v], the step from v to v + 1.
    for (int64_t v = version; v < kSchemaVersion; ++v) db.Exec(kMigrations[v]);
    // The pruning time 0 makes the first Record into a new journal prune at once.
    if (!row) db.Exec("INSERT INTO schema_version VALUES(0, 0)");
    Stmt set(db, "UPDATE schema_version SET version = ?");
    set.Bind(1, kSchemaVersion).Step();
    db.Exec("COMMIT");
  } catch (...) {
    // Called directly and not through Exec: a rollback that fails must not replace the error being
    // passed on.
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Made with mode 0600 before SQLite opens it: the journal names the
// receivers' hosts and folders. SQLite gives its -wal and -shm files the
// same mode.
void CreateFileIfMissing(const std::string& path) {
  // O_EXCL leaves an existing file and its mode alone. The failure is not reported here; if the
  // file cannot be used, the SQLite open that follows raises.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) close(fd);
}

void OpenForWriting(Db& db) {
  db.Exec("PRAGMA journal_mode=WAL");
  db.Exec("PRAGMA foreign_keys=ON");
  db.Exec("PRAGMA synchronous=NORMAL");
  Migrate(db);
}

bool IsCorrupt(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

// SQLite waits out another connection's lock by itself (the busy timeout),
// except at a few moments where it answers "database is locked" at once: a
// connection that opens the journal while the last one closes and takes
// the WAL file away, for one (two writers at a time met it in about one
// record of a few thousand). Those are tried again until the busy time has
// passed since the first try.
template <class F>
auto RetryWhileBusy(int busy_ms, F&& f) -> decltype(f()) {
  // A steady clock, so that setting the system time neither shortens nor stretches the wait. The
  // limit is checked only after a failed try: f runs at least once, and must be fit to be run
  // again from its start.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_ms);
  for (;;) {
    try {
      return f();
    } catch (const SqlError& e) {
      if (e.code != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// These words are stored in the outcome column. StatusOfWord reads them back and ReadRuns has 'ok'
// in its SQL, so a changed word must change there too and would no longer match rows already
// written.
std::string RunStatusWord(RunStatus status) {
  switch (status) {
    case RunStatus::kOk: return "ok";
    case RunStatus::kFailed: return "failed";
    case RunStatus::kHeld: return "held";
    case RunStatus::kNothingToDo: return "nothing";
  }
  // Reached for a value the switch does not list; it counts as failed, just as StatusOfWord treats
  // an unknown word.
  return "failed";
}

RunStatus StatusOfWord(const std::string& word) {
  if (word == "ok") return RunStatus::kOk;
  if (word == "held") return RunStatus::kHeld;
  if (word == "nothing") return RunStatus::kNothingToDo;
  return RunStatus::kFailed;
}

// The start of a run id as a time; nullopt for a name that is none.
std::optional<Clock::time_point> RunIdTime(const std::string& id) {
  std::tm tm{};
  int ms = 0;
  // Reads what RunIdAt writes: 20240305T101530.250Z fills seven fields, and the closing Z is not
  // looked at. The widths matter, as the digits of date and time have no separators.
  if (std::sscanf(id.c_str(), "%4d%2d%2dT%2d%2d%2d.%3d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &ms) != 7)
    return std::nullopt;
  // struct tm counts years from 1900 and months from 0, so 2024 and 03 become 124 and 2. timegm
  // then takes the fields as UTC, matching the gmtime_r in RunIdAt.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return Clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

void Warn(const std::string& text) { TLogger::LogStrTime(text, LogPriority::Warning); }

// One run with its files and departments, in one transaction; the time
// of the last pruning, read in it.
int64_t InsertRun(const std::string& path, int busy_ms, const JournalRun& run) {
  Db db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, busy_ms);
  OpenForWriting(db);
  db.Exec("BEGIN IMMEDIATE");
  try {
    Stmt ins(db,
             "INSERT INTO runs(run_id, code, trigger, started_ms, ended_ms, utc_offset_min, outcome, result, "
             "rows, files, bytes) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    ins.Bind(1, run.run_id).Bind(2, run.code).Bind(3, run.trigger).Bind(4, Millis(run.started));
    ins.Bind(5, Millis(run.ended)).Bind(6, static_cast<int64_t>(run.offset_minutes));
    ins.Bind(7, RunStatusWord(run.status)).Bind(8, run.result).Bind(9, run.rows);
    ins.Bind(10, run.files).Bind(11, run.bytes).Step();
    // Read before the next inserts, since each row added to files or units changes the last rowid
    // of the connection.
    const int64_t id = sqlite3_last_insert_rowid(db.get());
    Stmt file(db,
              "INSERT INTO files(run, seq, name, sub_dir, replace_path, destination, bytes, sha256, reply, kept) "
              "VALUES(?,?,?,?,?,?,?,?,?,?)");
    // Numbers the files from 1 in the order of file_list; ReadRuns sorts by it to give the same
    // order back.
    int64_t seq = 0;
    for (const JournalFile& f : run.file_list) {
      // A statement that has been stepped takes new bindings only after a reset; on the first pass
      // this does nothing.
      file.Reset();
      file.Bind(1, id).Bind(2, ++seq).Bind(3, f.name).Bind(4, f.sub_dir).Bind(5, f.replace_path);
      file.Bind(6, f.destination).Bind(7, f.bytes).Bind(8, f.sha256).Bind(9, f.reply).Bind(10, f.kept).Step();
    }
    Stmt unit(db, "INSERT INTO units(run, unit, rows) VALUES(?,?,?)");
    for (const UnitRows& u : run.units) {
      unit.Reset();
      unit.Bind(1, id).Bind(2, u.unit).Bind(3, u.rows).Step();
    }
    Stmt last(db, "SELECT pruned_ms FROM schema_version");
    const int64_t pruned = last.Step() ? last.Int(0) : 0;
    db.Exec("COMMIT");
    return pruned;
  } catch (...) {
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace

// Reads the [Journal] settings and brings them into range. Only the listed words switch the
// journal off; any other value leaves the default of the field. A HistoryDays of 0 or less becomes
// the default, a negative KeepDays becomes 0, and KeepDays 90 with HistoryDays 30 becomes 30.
JournalSettings ReadJournalSettings(const IniFile& settings) {
  JournalSettings s;
  const std::string enabled = Trim(settings.ReadString("Journal", "Enabled", "1"));
  for (const char* off : {"0", "no", "false", "off", "нет"})
    if (SameTextI(enabled, off)) s.enabled = false;
  s.history_days = static_cast<int>(settings.ReadInteger("Journal", "HistoryDays", JournalSettings::kDefaultHistoryDays));
  if (s.history_days <= 0) s.history_days = JournalSettings::kDefaultHistoryDays;
  s.keep_days = static_cast<int>(settings.ReadInteger("Journal", "KeepDays", 0));
  if (s.keep_days < 0) s.keep_days = 0;
  // A copy outlives no record of it.
  if (s.keep_days > s.history_days) s.keep_days = s.history_days;
  return s;
}

// The offset in force at t, not at the moment of the call, so a time from another season gets its
// own. 10800 seconds east of UTC give 180.
int LocalOffsetMinutes(Clock::time_point t) {
  const std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return static_cast<int>(tm.tm_gmtoff / 60);
}

// Adds the offset to the time and prints the sum with gmtime_r, so the result does not depend on
// the zone of the machine. 07:00 UTC with 180 gives 10:00:00+03:00. The sign is written apart from
// the digits: -210 gives -03:30, from 210 / 60 and 210 % 60.
std::string IsoTime(Clock::time_point t, int offset_minutes) {
  const std::time_t tt = Clock::to_time_t(t) + static_cast<std::time_t>(offset_minutes) * 60;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char text[64];
  const int off = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
  return text;
}

std::string OutcomeWord(RunStatus status) { return RunStatusWord(status); }

// An id such as 20240305T101530.250Z, in UTC and with fixed widths, so that ids sort by time as
// plain text. RunIdTime depends on this format to tell the age of a kept folder.
std::string Journal::RunIdAt(Clock::time_point t) {
  const std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(Millis(t) % 1000));
  return text;
}

Journal::Journal(std::string path, JournalSettings settings, int busy_ms)
    : path_(std::move(path)), settings_(settings), busy_ms_(busy_ms) {}

std::string Journal::DefaultPath() { return AddPathDelim(TLogger::GetAppDir()) + "journal.sqlite"; }

// Prune walks the same layout, journal, then code, then run id, beside the database file; a change
// here must be made there too.
std::string Journal::KeptFolder(const std::string& code, const std::string& run_id) const {
  return ExtractFilePath(path_) + "journal/" + code + "/" + run_id + "/";
}

// Goes round at most twice: a corrupt file met on the first attempt is moved aside and the second
// starts a new one. Other errors, or corruption met again, end in a warning and false.
bool Journal::Record(const JournalRun& run) {
  for (int attempt = 0;; ++attempt) {
    try {
      ForceFolderNoRaise(ExtractFilePath(path_));
      CreateFileIfMissing(path_);
      // The run's rows in one transaction, tried again as a whole; the
      // pruning comes after the record is safe and fails on its own.
      const int64_t pruned = RetryWhileBusy(busy_ms_, [&] { return InsertRun(path_, busy_ms_, run); });
      const Clock::time_point now = Clock::now();
      if (Millis(now) - pruned >= 24LL * 3600 * 1000) Prune(now);
      return true;
    } catch (const SqlError& e) {
      if (attempt == 0 && IsCorrupt(e.code)) {
        // Kept for a look; the next runs need a journal that works.
        const std::string aside = path_ + ".corrupt-" + RunIdAt(Clock::now());
        const bool moved = rename(path_.c_str(), aside.c_str()) == 0;
        // The side files belong to the database that was moved; a new one under the same name must
        // not find the old WAL.
        unlink((path_ + "-wal").c_str());
        unlink((path_ + "-shm").c_str());
        Warn("Журнал выгрузок " + path_ + " повреждён (" + e.what() + ")" +
             (moved ? ", перенесён в " + aside + ", начат новый" : ", перенести его не удалось"));
        if (moved) continue;
      }
      Warn("Журнал выгрузок не записан (" + path_ + " : " + e.what() + "), выгрузка " + run.code + " не затронута");
      return false;
    } catch (const std::exception& e) {
      Warn("Журнал выгрузок не записан (" + path_ + " : " + e.what() + "), выгрузка " + run.code + " не затронута");
      return false;
    }
  }
}

namespace {

// A reader takes the journal as it is: no file is no runs, and nothing is
// created or migrated.
std::unique_ptr<Db> OpenForReading(const std::string& path, int busy_ms) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return nullptr;
  std::unique_ptr<Db> db;
  try {
    // SQLITE_OPEN_CREATE is absent from both opens, so a file that vanishes after the stat is not
    // made anew. Read-only is the second choice, for a reader without the right to write.
    db = std::make_unique<Db>(path, SQLITE_OPEN_READWRITE, busy_ms);
  } catch (const SqlError&) {
    db = std::make_unique<Db>(path, SQLITE_OPEN_READONLY, busy_ms);
  }
  // Tells a file that is still empty, as CreateFileIfMissing leaves it, from a migrated one. As
  // the first query it also makes SQLite set up its side files, which must exist before their
  // owner is changed below.
  Stmt probe(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'runs'");
  const bool has_runs = probe.Step() && probe.Int(0) > 0;
  // Root reading the service's journal (-history) must not leave it a
  // -wal or -shm file the service cannot open.
  if (geteuid() == 0 && st.st_uid != 0) {
    // ENOENT only means that this side file does not exist at the moment.
    for (const char* ext : {"-wal", "-shm"})
      if (chown((path + ext).c_str(), st.st_uid, st.st_gid) != 0 && errno != ENOENT) Warn("chown " + path + ext);
  }
  if (!has_runs) return nullptr;
  return db;
}

// Takes eight columns starting at from, in the order of the SELECT lists in ReadRuns and
// LastKeptCopy; a column added or moved must change in all three places.
JournalFile FileOfRow(const Stmt& s, int from) {
  JournalFile f;
  f.name = s.Text(from);
  f.sub_dir = s.Text(from + 1);
  f.replace_path = s.Text(from + 2);
  f.destination = s.Text(from + 3);
  f.bytes = s.Int(from + 4);
  f.sha256 = s.Text(from + 5);
  f.reply = s.Text(from + 6);
  f.kept = s.Text(from + 7);
  return f;
}

}  // namespace

std::vector<JournalRun> Journal::Runs(const std::string& code, int limit, bool successful_only, bool with_files) {
  try {
    // ReadRuns starts each try with an empty list, so a try broken off halfway leaves no doubled
    // runs.
    return RetryWhileBusy(busy_ms_, [&] { return ReadRuns(code, limit, successful_only, with_files); });
  } catch (const std::exception& e) {
    throw Error("Журнал выгрузок " + path_ + " не прочитан : " + e.what());
  }
}

std::vector<JournalRun> Journal::ReadRuns(const std::string& code, int limit, bool successful_only,
                                          bool with_files) {
  std::vector<JournalRun> runs;
  {
    std::unique_ptr<Db> db = OpenForReading(path_, busy_ms_);
    if (!db) return runs;
    // An empty code selects the runs of all codes. Runs that started in the same millisecond are
    // ordered by id, the later insert first.
    std::string sql =
        "SELECT id, run_id, code, trigger, started_ms, ended_ms, utc_offset_min, outcome, result, rows, files, bytes "
        "FROM runs WHERE (?1 = '' OR code = ?1)";
    if (successful_only) sql += " AND outcome = 'ok'";
    sql += " ORDER BY started_ms DESC, id DESC LIMIT ?2";
    Stmt s(*db, sql.c_str());
    // SQLite reads LIMIT -1 as no limit, so any negative limit returns everything; 0 returns
    // nothing.
    s.Bind(1, code).Bind(2, static_cast<int64_t>(limit < 0 ? -1 : limit));
    // Kept in step with runs: ids[i] is the database key of runs[i], needed for the queries on
    // units and files below.
    std::vector<int64_t> ids;
    while (s.Step()) {
      JournalRun r;
      ids.push_back(s.Int(0));
      r.run_id = s.Text(1);
      r.code = s.Text(2);
      r.trigger = s.Text(3);
      r.started = FromMillis(s.Int(4));
      r.ended = FromMillis(s.Int(5));
      r.offset_minutes = static_cast<int>(s.Int(6));
      r.status = StatusOfWord(s.Text(7));
      r.result = s.Text(8);
      r.rows = s.Int(9);
      r.files = s.Int(10);
      r.bytes = s.Int(11);
      runs.push_back(std::move(r));
    }
    Stmt units(*db, "SELECT unit, rows FROM units WHERE run = ? ORDER BY rowid");
    Stmt files(*db,
               "SELECT name, sub_dir, replace_path, destination, bytes, sha256, reply, kept FROM files "
               "WHERE run = ? ORDER BY seq");
    for (size_t i = 0; i < runs.size(); ++i) {
      units.Reset();
      units.Bind(1, ids[i]);
      while (units.Step()) runs[i].units.push_back({units.Text(0), units.Int(1)});
      // Units are loaded in either case. Without with_files only the list stays unfilled; the
      // count and byte sum come from the row in runs.
      if (!with_files) continue;
      files.Reset();
      files.Bind(1, ids[i]);
      while (files.Step()) runs[i].file_list.push_back(FileOfRow(files, 0));
    }
  }
  return runs;
}

// The newest run need not be the source: if its file has an empty kept and the run before still
// has a copy, the older one is returned. Prune empties kept when a copy expires, which takes it
// out of this search. Unlike Runs, errors reach the caller as they were raised.
std::optional<JournalFile> Journal::LastKeptCopy(const std::string& code, const std::string& name,
                                                 const std::string& sub_dir) {
  return RetryWhileBusy(busy_ms_, [&]() -> std::optional<JournalFile> {
    std::unique_ptr<Db> db = OpenForReading(path_, busy_ms_);
    if (!db) return std::nullopt;
    Stmt s(*db,
           "SELECT f.name, f.sub_dir, f.replace_path, f.destination, f.bytes, f.sha256, f.reply, f.kept "
           "FROM files f JOIN runs r ON r.id = f.run WHERE r.code = ? AND f.name = ? AND f.sub_dir = ? "
           "AND f.kept <> '' ORDER BY r.started_ms DESC, r.id DESC, f.seq DESC LIMIT 1");
    s.Bind(1, code).Bind(2, name).Bind(3, sub_dir);
    if (!s.Step()) return std::nullopt;
    return FileOfRow(s, 0);
  });
}

// Works on the database first and on the folders only after the commit. With 30 days of history
// and 7 of copies, a run 10 days old keeps its row but loses its copies, and one 40 days old loses
// both. With keep_days 0 the limit is now itself, so the copies of every run started earlier
// expire.
void Journal::Prune(Clock::time_point now) {
  using days = std::chrono::hours;
  const Clock::time_point records_before = now - days(24LL * settings_.history_days);
  const Clock::time_point copies_before = now - days(24LL * settings_.keep_days);
  try {
    Db db(path_, SQLITE_OPEN_READWRITE, busy_ms_);
    // Holds for one connection only, so it is set again here; without it the DELETE on runs would
    // leave the rows in files and units behind.
    db.Exec("PRAGMA foreign_keys=ON");
    // An error below destroys db, and closing the connection rolls the open transaction back.
    db.Exec("BEGIN IMMEDIATE");
    Stmt runs(db, "DELETE FROM runs WHERE started_ms < ?");
    runs.Bind(1, Millis(records_before)).Step();
    Stmt kept(db, "UPDATE files SET kept = '' WHERE kept <> '' AND run IN (SELECT id FROM runs WHERE started_ms < ?)");
    kept.Bind(1, Millis(copies_before)).Step();
    // Set in the same transaction as the deletions: if they fail the old time stays, and the next
    // Record tries again.
    Stmt mark(db, "UPDATE schema_version SET pruned_ms = ?");
    mark.Bind(1, Millis(now)).Step();
    db.Exec("COMMIT");
  } catch (const std::exception& e) {
    Warn("Журнал выгрузок : старые записи не удалены : " + std::string(e.what()));
    return;
  }
  // The copies go by the time in their run id: a folder a lost journal
  // left behind goes too.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = ExtractFilePath(path_) + "journal";
  // With an error code a missing journal folder gives an empty loop instead of an exception.
  for (const auto& code : fs::directory_iterator(root, ec)) {
    // Symbolic links are passed over, so nothing outside the journal folder is walked through
    // them.
    if (!code.is_directory(ec) || code.is_symlink(ec)) continue;
    for (const auto& run : fs::directory_iterator(code.path(), ec)) {
      const auto started = RunIdTime(run.path().filename().string());
      // A name that does not read as a run id is left alone, whatever its age.
      if (!started || *started >= copies_before) continue;
      // A code of its own for each folder: one that cannot be removed is reported and the loop
      // goes on.
      std::error_code remove_ec;
      fs::remove_all(run.path(), remove_ec);
      if (remove_ec) Warn("Журнал выгрузок : не удалена копия " + run.path().string() + " : " + remove_ec.message());
    }
  }
}

// Replaces whatever is still pending for t, so files from a run that never reached RunEnded do not
// end up in the next one.
std::string Journal::BeginRun(int t) {
  std::string id = RunIdAt(Clock::now());
  std::lock_guard lock(mutex_);
  pending_[t] = Pending{id, {}};
  return id;
}

void Journal::AddDelivered(int t, JournalFile file) {
  std::lock_guard lock(mutex_);
  // Without a BeginRun this creates an entry with an empty run_id, for which RunEnded derives the
  // id from the start time.
  pending_[t].files.push_back(std::move(file));
}

// Moves the entry out and erases it under the lock, so a run's files are handed over once; a
// second call gets an empty Pending.
Journal::Pending Journal::TakePending(int t) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(t);
  if (it == pending_.end()) return {};
  Pending p = std::move(it->second);
  pending_.erase(it);
  return p;
}

// Turns the end of a run into a journal record. RunEnded collects the facts at once, while the
// write waits in the returned function until the caller runs it. That function owns the record and
// shares the journal, so both live until then.
class JournalObserver : public RunObserver {
 public:
  explicit JournalObserver(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  std::function<void()> RunEnded(const RunFacts& facts) override {
    Journal::Pending pending = journal_->TakePending(facts.t);
    JournalRun run;
    run.run_id = pending.run_id.empty() ? Journal::RunIdAt(facts.started) : pending.run_id;
    run.code = TargetCode(facts.t);
    run.trigger = facts.trigger;
    run.started = facts.started;
    run.ended = facts.started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(facts.duration_seconds));
    run.offset_minutes = LocalOffsetMinutes(facts.started);
    run.status = facts.outcome.status;
    run.result = facts.outcome.text;
    run.rows = facts.rows;
    run.units = facts.unit_rows;
    run.files = static_cast<int64_t>(pending.files.size());
    for (const JournalFile& f : pending.files) run.bytes += f.bytes;
    // Moved only now, because the count and the byte sum above still read the list.
    run.file_list = std::move(pending.files);
    return [journal = journal_, run = std::move(run)] { journal->Record(run); };
  }

 private:
  std::shared_ptr<Journal> journal_;
};

// shared_from_this needs a Journal already held by a shared_ptr; on any other it throws
// std::bad_weak_ptr. The same holds for History.
std::shared_ptr<RunObserver> Journal::Observer() { return std::make_shared<JournalObserver>(shared_from_this()); }

namespace {

// Gives past runs to code that must not fail over the journal: a read error becomes a warning and
// an empty list, which looks the same as having no runs.
class JournalHistory : public RunHistory {
 public:
  explicit JournalHistory(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  std::vector<PastRun> LastRuns(const std::string& code, int n, bool successful_only) override {
    std::vector<PastRun> past;
    try {
      for (const JournalRun& r : journal_->Runs(code, n, successful_only))
        past.push_back({r.started, r.ended, r.status, r.trigger, r.rows, r.units});
    } catch (const std::exception& e) {
      Warn(e.what());
    }
    return past;
  }

 private:
  std::shared_ptr<Journal> journal_;
};

}  // namespace

std::shared_ptr<RunHistory> Journal::History() { return std::make_shared<JournalHistory>(shared_from_this()); }

// Duration of the newest run of code, whatever its outcome. -1 stands both for no run and for a
// journal that cannot be read.
double Journal::LastSeconds(const std::string& code) {
  try {
    const std::vector<JournalRun> runs = Runs(code, 1, false);
    if (runs.empty()) return -1;
    return std::chrono::duration<double>(runs[0].ended - runs[0].started).count();
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace qen
