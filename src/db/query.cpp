/*
 * Runs SQL text against a TDbConnection: markers are expanded, the statement is prepared, its
 * parameters are bound by value, and rows are read one at a time. Text flows from sql_ through
 * Parse into expanded_sql_ (macros filled in) and final_sql_ (parameters as "?"), which Prepare
 * hands to the client. Open then runs the statement, and Next moves through the rows while Field
 * decodes columns of the current one on demand. A changed macro closes the result and marks the
 * text for parsing again, so the next Open sees it. The open observer and the prepare-only mode
 * are shared by the whole process and guarded by mutexes; a single query has no lock of its own.
 */
#include "db/query.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/codepage.h"
#include "core/error.h"
#include "core/log.h"
#include "core/progress.h"
#include "db/connection.h"
#include "db/fbapi.h"

namespace qen {

namespace {

constexpr int kCharSetNone = 0;
// The connection's character set (db/connection.cpp): every text value
// but those of OCTETS and NONE arrives in it, 4 bytes per character declared.
constexpr int kCharSetUtf8 = 4;
constexpr int kBytesPerUtf8Char = 4;

// ASCII only, so a byte of a UTF-8 letter ends the name. A digit may come first, which makes a
// marker directly before a digit count as a place.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Calls place(begin, end, name) for every marker followed by a name outside
// string literals, quoted names and comments.
template <class F>
void ScanPlaces(std::string_view sql, char marker, F&& place) {
  const size_t n = sql.size();
  size_t i = 0;
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      size_t j = sql.find(c, i + 1);  // a doubled quote just starts the next piece
      // An unclosed literal swallows the rest of the text, so no marker is found after it.
      i = (j == std::string_view::npos) ? n : j + 1;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t j = sql.find_first_of("\r\n", i);
      // Stops at the line end and not after it; the main loop steps over CR and LF like other
      // characters.
      i = (j == std::string_view::npos) ? n : j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      i = (j == std::string_view::npos) ? n : j + 2;
    } else if (c == marker && i + 1 < n && IsNameChar(sql[i + 1])) {
      size_t j = i + 1;
      while (j < n && IsNameChar(sql[j])) ++j;
      // begin is the marker and end is one past the name, so callers can copy the text between
      // places. In "a=:id" the call is place(2, 5, "id").
      place(i, j, sql.substr(i + 1, j - i - 1));
      i = j;
    } else {
      ++i;
    }
  }
}

// Names match without regard to case; most are plain ASCII.
std::string Key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    // The first non-ASCII byte drops the partly converted copy and starts again from the whole
    // name, because a multi-byte letter cannot be raised byte by byte.
    if (static_cast<unsigned char>(c) >= 0x80) return Utf8Upper(name);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

template <class T>
T Read(const unsigned char* p) {
  // Copied bytewise because the message buffer is a plain byte array; reading it through a cast
  // pointer would break the language's alignment and aliasing rules.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void Write(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The client gives the scale as a negative power of ten, Value as a count of decimals: 12345 with
// scale -2 becomes Dec(12345, 2), that is 123.45.
Value Number(int64_t v, int scale) { return scale == 0 ? Value::Int(v) : Value::Dec(v, -scale); }

DateTime DecodeDate(ISC_DATE d) {
  unsigned y, m, day;
  fb::Util()->decodeDate(d, &y, &m, &day);
  return DateTime::FromDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(day));
}

// Sets the time fields and leaves the date fields alone, so Decode can add a time to the result of
// DecodeDate for a timestamp.
void DecodeTime(ISC_TIME t, DateTime& dt) {
  unsigned h, m, s, frac;
  fb::Util()->decodeTime(t, &h, &m, &s, &frac);  // fractions of 1/10000 s
  dt.hour = static_cast<int>(h);
  dt.minute = static_cast<int>(m);
  dt.second = static_cast<int>(s);
  // Digits below a millisecond are cut off, not rounded: a fraction of 1239 gives 123 ms.
  dt.msec = static_cast<int>(frac / 10);
}

ISC_TIME EncodeTime(const DateTime& dt) {
  return fb::Util()->encodeTime(dt.hour, dt.minute, dt.second, dt.msec * 10);
}

// Expects the type without its nullable bit, which Prepare strips. An unknown type yields Null
// here instead of an error, so the statement can still be prepared; Decode raises when a non-null
// value of such a column is read.
Value::Kind KindOf(unsigned type, int scale) {
  switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      return scale == 0 ? Value::Kind::Int : Value::Kind::Fixed;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return Value::Kind::Float;
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_BLOB:
      return Value::Kind::Text;
    case SQL_TYPE_DATE:
      return Value::Kind::Date;
    case SQL_TYPE_TIME:
      return Value::Kind::Time;
    case SQL_TIMESTAMP:
      return Value::Kind::Timestamp;
    case SQL_BOOLEAN:
      return Value::Kind::Bool;
    default:
      return Value::Kind::Null;
  }
}

// Field returns a reference, so the answer for "no current row" needs an object that outlives the
// call.
const Value kNullValue;

// Text as the server sent it: UTF-8 (the connection's), raw bytes of
// OCTETS, and bytes of NONE, which the pharmacy system writes in
// Windows-1251. A byte that Windows-1251 leaves undefined (0x98) reaches
// UTF-8 as U+0000; it stays U+FFFD ("?" in the files), as when the program
// converted the bytes itself.
std::string TextOf(std::string_view bytes, int charset) {
  if (charset == kCharSetNone) return Cp1251ToUtf8(bytes);
  std::string text(bytes);
  // One byte becomes three, hence the step of 3 past the replacement. With "a", U+0000, "b" the
  // match is at 1 and the search goes on at 4, the "b".
  if (charset == kCharSetUtf8)
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 3))
      text.replace(at, 1, "\xEF\xBF\xBD");
  return text;
}

// A CHAR(n) value: in UTF-8 the server pads it with blanks to 4n bytes;
// the value is its first n characters, padded as in a single-byte code page.
std::string FixedText(std::string_view bytes, const TFieldDef& f) {
  if (f.CharSet != kCharSetUtf8) return TextOf(bytes, f.CharSet);
  // Example for CHAR(3) holding two 2-byte letters: the server sends 12 bytes, 4 of letters and 8
  // blanks. Three characters end at byte 5, so the value is the two letters and one blank.
  size_t end = 0;
  for (unsigned chars = 0; chars < f.Length && end < bytes.size(); ++chars) Utf8Next(bytes, end);
  return TextOf(bytes.substr(0, end), f.CharSet);
}

// A call on the query's connection, watched by its watchdog: a call that
// the watchdog had to end fails with the watchdog's error.
template <class F>
auto Call(TDbConnection* connection, F&& f) -> decltype(f()) {
  // The scope is opened outside the try block, so it still stands while the handler asks the
  // connection whether the call stalled.
  DbCallScope scope(connection ? connection->watchdog() : nullptr);
  try {
    return fb::Guard(f);
  } catch (...) {
    // Comes before the rethrow so that the watchdog's error replaces the client's; when it does
    // not throw, the original exception goes on unchanged.
    if (connection) connection->ThrowIfStalled();
    throw;
  }
}

// A value as an SQL literal, so that a logged statement runs by hand as the
// program ran it.
std::string SqlLiteral(const Value& v) {
  // Both lambdas write into this one buffer, which works because each returns a copy before the
  // other runs.
  char buf[64];
  auto date = [&](const DateTime& d) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return std::string(buf);
  };
  auto time = [&](const DateTime& d) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", d.hour, d.minute, d.second, d.msec);
    return std::string(buf);
  };
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.AsBool() ? "true" : "false";
    case Value::Kind::Int: return std::to_string(v.int_value());
    case Value::Kind::Fixed: {
      const Fixed& f = v.fixed();
      std::string digits = std::to_string(f.unscaled < 0 ? -f.unscaled : f.unscaled);
      if (f.scale > 0) {
        // Pads with zeros so that a digit stands before the point: 5 with scale 2 goes from "5" to
        // "005", and the point then makes it "0.05".
        if (digits.size() <= static_cast<size_t>(f.scale)) digits.insert(0, f.scale + 1 - digits.size(), '0');
        digits.insert(digits.size() - f.scale, ".");
      }
      return (f.unscaled < 0 ? "-" : "") + digits;
    }
    case Value::Kind::Float: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.float_value());
      // A number printed without point or exponent gets "e0", so 3 is logged as 3e0 and is read
      // back as floating point, not as an integer.
      return std::string(buf, r.ptr) + (std::string_view(buf, r.ptr).find_first_of(".e") == std::string_view::npos ? "e0" : "");
    }
    case Value::Kind::Text: {
      std::string out = "'";
      // A quote inside the text is doubled, as SQL requires: it's becomes 'it''s'.
      for (char c : v.text_value()) out += c == '\'' ? std::string("''") : std::string(1, c);
      return out + "'";
    }
    case Value::Kind::Date: return "date '" + date(v.datetime_value()) + "'";
    case Value::Kind::Time: return "time '" + time(v.datetime_value()) + "'";
    case Value::Kind::Timestamp:
      return "timestamp '" + date(v.datetime_value()) + " " + time(v.datetime_value()) + "'";
  }
  return "null";
}

}  // namespace

// ---- macros and parameters --------------------------------------------------

void TMacro::SetValue(const std::string& value) {
  // Setting the same value again must not reach MacroChanged, which would close an open result for
  // nothing.
  if (value == value_) return;
  value_ = value;
  owner_->MacroChanged();
}

// A query without this macro is left alone silently; MacroByName is the variant that raises.
void SetMacroIfExists(TQuery& query, const std::string& name, const std::string& value) {
  if (TMacro* m = query.FindMacro(name)) m->SetValue(value);
}

TQuery::TQuery(TDbConnection& connection, std::string name) : connection_(&connection), name_(std::move(name)) {
  // Hands the connection this object's address, which the destructor takes back.
  connection.Register(this);
}

TQuery::~TQuery() {
  // Done while the query is still registered, since freeing the cursor and the statement uses the
  // connection's watchdog.
  Unprepare();
  if (connection_) connection_->Unregister(this);
}

// Destroys the old macros and parameters with their values, so pointers and references got from
// FindMacro, FindParam and the like are dead afterwards. Form values stay and give the new macros
// their start.
void TQuery::SetSQL(const std::string& text) {
  Unprepare();
  sql_ = text;
  macros_.clear();
  params_.clear();
  ScanPlaces(sql_, '&', [&](size_t, size_t, std::string_view name) {
    // A macro named several times, in whatever letter case, gets one object; the first spelling is
    // kept as its name.
    if (FindMacro(std::string(name))) return;
    auto it = form_values_.find(Key(name));
    std::string value = it == form_values_.end() ? std::string() : it->second;
    macros_.push_back(std::unique_ptr<TMacro>(new TMacro(this, std::string(name), value)));
  });
  parsed_ = false;
}

void TQuery::SetFormMacro(const std::string& name, const std::string& value) {
  // Stored even when the present text has no such macro, so that a later SetSQL or ResetToForm can
  // pick it up.
  form_values_[Key(name)] = value;
  if (TMacro* m = FindMacro(name)) m->SetValue(value);
}

// Goes through SetValue, so the result stays open when the macros already have their form values.
// A macro without a form value becomes empty.
void TQuery::ResetToForm() {
  for (auto& m : macros_) {
    auto it = form_values_.find(Key(m->Name()));
    m->SetValue(it == form_values_.end() ? std::string() : it->second);
  }
}

TMacro* TQuery::FindMacro(const std::string& name) {
  std::string key = Key(name);
  for (auto& m : macros_)
    if (Key(m->Name()) == key) return m.get();
  return nullptr;
}

TMacro& TQuery::MacroByName(const std::string& name) {
  if (TMacro* m = FindMacro(name)) return *m;
  throw Error("Макрос " + name + " не найден");
}

void TQuery::MacroChanged() {
  // The result no longer matches the text; the statement is replaced when
  // the query is next prepared or opened.
  Close();
  // The prepared statement is kept on purpose: Prepare compares the texts, so a macro changed and
  // then set back costs no new prepare.
  parsed_ = false;
}

// Works in two passes, macros first and parameters second, so a macro's value may itself contain
// ":name" parameters. An "&" inside a macro's value is not expanded again. It is const because it
// merely refreshes derived state.
void TQuery::Parse() const {
  if (parsed_) return;
  std::string expanded;
  size_t last = 0;
  ScanPlaces(sql_, '&', [&](size_t begin, size_t end, std::string_view name) {
    // With macro F set to "a=1", "where &F and x=:id" becomes "where a=1 and x=:id" here and
    // "where a=1 and x=?" in the second pass.
    expanded.append(sql_, last, begin - last);
    std::string key = Key(name);
    for (auto& m : macros_)
      if (Key(m->Name()) == key) expanded += m->value();
    last = end;
  });
  expanded.append(sql_, last, std::string::npos);
  expanded_sql_ = expanded;

  final_sql_.clear();
  param_order_.clear();
  last = 0;
  ScanPlaces(expanded, ':', [&](size_t begin, size_t end, std::string_view name) {
    final_sql_.append(expanded, last, begin - last);
    final_sql_ += '?';
    std::string key = Key(name);
    // An existing parameter keeps its object and value. One that a macro change removes from the
    // text stays in params_ too, so its value is back when the name returns.
    if (!params_.count(key)) params_[key] = std::unique_ptr<TQueryParam>(new TQueryParam(std::string(name)));
    // One entry for each "?", in order: ":id" used twice gives two entries with the same key, both
    // bound from the one value.
    param_order_.push_back(key);
    last = end;
  });
  final_sql_.append(expanded, last, std::string::npos);
  parsed_ = true;
}

const std::string& TQuery::FinalSQL() const {
  Parse();
  return final_sql_;
}

const std::string& TQuery::ExpandedSQL() const {
  Parse();
  return expanded_sql_;
}

namespace {
// Runs that go on at the same time open queries on their own threads: the
// observer is called by one of them at a time.
struct ObserverState {
  std::mutex mutex;
  TQuery::OpenObserver observer;
};
ObserverState& Observer() {
  static ObserverState state;
  return state;
}
void NotifyObserver(const TQuery& q) {
  ObserverState& s = Observer();
  std::lock_guard lock(s.mutex);
  // Runs with the mutex held, and the mutex is not recursive: an observer must not open a query or
  // call SetOpenObserver itself.
  if (s.observer) s.observer(q);
}
}  // namespace

void TQuery::SetOpenObserver(OpenObserver observer) {
  std::lock_guard lock(Observer().mutex);
  Observer().observer = std::move(observer);
}

namespace {
struct PrepareOnlyState {
  std::mutex mutex;  // the lists; the mode is switched while no run goes on
  std::atomic<bool> on{false};
  std::vector<std::string> lookups;
  std::vector<TQuery::PrepareFailure> failures;
};
PrepareOnlyState& PrepareOnlyMode() {
  static PrepareOnlyState state;
  return state;
}
// Compares the exact text as given to SetSQL, before macros are expanded; a difference in blanks
// or letter case makes it another statement.
bool RunsWhenPreparing(const std::string& sql) {
  std::lock_guard lock(PrepareOnlyMode().mutex);
  for (const std::string& text : PrepareOnlyMode().lookups)
    if (sql == text) return true;
  return false;
}
}  // namespace

void TQuery::SetPrepareOnly(bool on, std::vector<std::string> lookups) {
  std::lock_guard lock(PrepareOnlyMode().mutex);
  PrepareOnlyMode().on = on;
  PrepareOnlyMode().lookups = on ? std::move(lookups) : std::vector<std::string>();
  // Cleared on switching on and kept on switching off, so the failures can be collected after the
  // mode has ended.
  if (on) PrepareOnlyMode().failures.clear();
}

bool TQuery::PrepareOnly() { return PrepareOnlyMode().on; }

std::vector<TQuery::PrepareFailure> TQuery::PrepareFailures() {
  std::lock_guard lock(PrepareOnlyMode().mutex);
  return PrepareOnlyMode().failures;
}

TQueryParam* TQuery::FindParam(const std::string& name) {
  Parse();
  std::string key = Key(name);
  // params_ may hold names that the present text no longer uses; param_order_ decides which ones
  // count.
  if (std::find(param_order_.begin(), param_order_.end(), key) == param_order_.end()) return nullptr;
  return params_.at(key).get();
}

TQueryParam& TQuery::ParamByName(const std::string& name) {
  if (TQueryParam* p = FindParam(name)) return *p;
  throw Error("Параметр " + name + " не найден");
}

std::string TQuery::TextWithValues() const {
  Parse();
  std::string out;
  size_t last = 0;
  // Scans the expanded text and not the final one, where the names are already gone. Parse made an
  // entry for each name by the same scan, so at() finds it.
  ScanPlaces(expanded_sql_, ':', [&](size_t begin, size_t end, std::string_view name) {
    out.append(expanded_sql_, last, begin - last);
    out += SqlLiteral(params_.at(Key(name))->value());
    last = end;
  });
  out.append(expanded_sql_, last, std::string::npos);
  return out;
}

void TQuery::LogStatement() const {
  std::vector<std::string> lines{LogTimeStamp() + " Запрос " + name_ + ":"};
  std::string text = TextWithValues();
  // The bound is "<=" so that an empty text or one ending in a line feed still gives its last,
  // empty line. "a\r\nb" gives "a" and "b": p goes 0, 3, 5.
  for (size_t p = 0; p <= text.size();) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    p = e + 1;
  }
  lines.push_back(";");
  TLogger::LogLines(lines);
}

std::vector<std::string> TQuery::ParamNames() const {
  Parse();
  std::vector<std::string> names;
  for (const auto& key : param_order_) {
    const std::string& name = params_.at(key)->Name();
    // Names come once, in the order of first use, with the spelling under which the parameter was
    // first created.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// ---- statement ----------------------------------------------------------------

void TQuery::RequireConnection() const {
  if (!connection_ || !connection_->Connected()) throw Error("Нет подключения к базе данных");
}

// Needs the cursor closed beforehand, as Unprepare and Prepare do. Emptying prepared_sql_ together
// with the statement keeps Prepare from taking stale columns as current.
void TQuery::FreeStatement() {
  fields_.clear();
  columns_.clear();
  field_index_.clear();
  prepared_sql_.clear();
  in_meta_.Reset();
  out_meta_.Reset();
  // Without a statement the free makes no client call, so there is nothing for the watchdog to
  // watch.
  DbCallScope scope(connection_ && statement_ ? connection_->watchdog() : nullptr);
  fb::EndOrRelease(statement_, [](auto* s, fb::Status* st) { s->free(st); });
}

void TQuery::Unprepare() {
  Close();
  FreeStatement();
}

void TQuery::Prepare() {
  RequireConnection();
  Parse();
  // Returns before Close, so calling Prepare on an open query with unchanged text leaves its
  // result and current row in place.
  if (statement_ && prepared_sql_ == final_sql_) return;
  Close();
  FreeStatement();
  Call(connection_, [&] {
    fb::Status st;
    statement_.Reset(connection_->attachment()->prepare(&st, connection_->transaction(), 0,
                                                        final_sql_.c_str(), SQL_DIALECT_V6,
                                                        Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    in_meta_.Reset(statement_->getInputMetadata(&st));
    out_meta_.Reset(statement_->getOutputMetadata(&st));
    unsigned count = out_meta_->getCount(&st);
    for (unsigned i = 0; i < count; ++i) {
      TFieldDef f;
      f.Name = out_meta_->getAlias(&st, i);
      // The lowest bit of a type code is the nullable flag; without it the code matches the SQL_
      // constants used in the switches.
      f.SqlType = static_cast<int>(out_meta_->getType(&st, i) & ~1u);
      f.SubType = out_meta_->getSubType(&st, i);
      f.Scale = out_meta_->getScale(&st, i);
      const unsigned bytes = out_meta_->getLength(&st, i);
      // The low byte is the character set; the bits above it carry the collation.
      f.CharSet = static_cast<int>(out_meta_->getCharSet(&st, i) & 0xFF);
      // Text lengths in characters, as a single-byte code page has them.
      const bool utf8_text = (f.SqlType == SQL_TEXT || f.SqlType == SQL_VARYING) && f.CharSet == kCharSetUtf8;
      // A VARCHAR(20) arrives as 80 bytes and gets Length 20. The raw 80 goes into columns_, as
      // Decode needs the size in the buffer.
      f.Length = utf8_text ? bytes / kBytesPerUtf8Char : bytes;
      f.Nullable = out_meta_->isNullable(&st, i);
      f.Kind = KindOf(static_cast<unsigned>(f.SqlType), f.Scale);
      f.FixedChar = f.SqlType == SQL_TEXT;
      // emplace keeps the first of several columns with the same alias; the later ones can be
      // reached by index only.
      field_index_.emplace(Key(f.Name), static_cast<int>(i));
      fields_.push_back(std::move(f));
      columns_.push_back({out_meta_->getOffset(&st, i), out_meta_->getNullOffset(&st, i), bytes});
    }
    row_.assign(out_meta_->getMessageLength(&st), 0);
    // Both buffers need the full message size, because Fetch swaps them.
    fetch_buffer_.assign(row_.size(), 0);
  });
  // Set after everything above has succeeded: a failure halfway leaves it empty, so the next
  // attempt with a non-empty text prepares afresh.
  prepared_sql_ = final_sql_;
  if (in_meta_) {
    unsigned expected = Call(connection_, [&] {
      fb::Status st;
      return in_meta_->getCount(&st);
    });
    // The server counts the "?" it sees, param_order_ the named places, so a bare "?" in the text
    // makes them differ. The statement is freed first, else the next Prepare would find the same
    // text and skip this check.
    if (expected != param_order_.size()) {
      FreeStatement();
      throw Error("Число параметров запроса " + name_ + " не совпадает с его текстом");
    }
  }
}

void TQuery::Open() {
  Close();
  if (PrepareOnly() && !RunsWhenPreparing(sql_)) {
    try {
      Prepare();
    } catch (const std::exception& e) {
      std::lock_guard lock(PrepareOnlyMode().mutex);
      PrepareOnlyMode().failures.push_back({name_, e.what()});
      // The failure is both recorded and raised, so the caller of Open still has to deal with it.
      throw;
    }
    NotifyObserver(*this);
    // An empty result: Eof, no row.
    active_ = true;
    // eof_ is still true from Close, so Next does nothing and Field answers null for existing
    // columns.
    return;
  }
  Prepare();
  // Called after a successful prepare and before execution, so the observer also sees statements
  // that then fail to run.
  NotifyObserver(*this);
  if (TLogger::IsVerbose()) LogStatement();
  active_ = true;
  eof_ = false;
  try {
    BindAndOpen();
  } catch (...) {
    // Covers binding, execution and the first fetch. The query ends up closed, but the statement
    // stays prepared for another try.
    Close();
    throw;
  }
}

// Describes every parameter by the type of its value, so that the server
// converts it to what the statement needs; fills the message and runs.
void TQuery::BindAndOpen() {
  Call(connection_, [&] {
    fb::Status st;
    fb::Ref<Firebird::IMessageMetadata> meta;
    // Holds the texts between the two passes: the first declares their lengths, the second copies
    // the bytes into the message.
    std::vector<std::string> texts(param_order_.size());
    {
      fb::Ref<Firebird::IMetadataBuilder> builder(in_meta_->getBuilder(&st));
      for (unsigned i = 0; i < param_order_.size(); ++i) {
        const Value& v = params_.at(param_order_[i])->value();
        unsigned type = 0, length = 0;
        int scale = 0;
        switch (v.kind()) {
          case Value::Kind::Null:
            // A null value has no type of its own, so the type, length and scale the server
            // described are left in force.
            type = in_meta_->getType(&st, i);
            break;
          case Value::Kind::Bool: type = SQL_BOOLEAN; length = 1; break;
          case Value::Kind::Int: type = SQL_INT64; length = 8; break;
          // The sign turns back here: 12.34 is sent as the integer 1234 with scale -2.
          case Value::Kind::Fixed: type = SQL_INT64; length = 8; scale = -v.fixed().scale; break;
          case Value::Kind::Float: type = SQL_DOUBLE; length = 8; break;
          case Value::Kind::Text:
            texts[i] = v.text_value();
            type = SQL_VARYING;
            length = static_cast<unsigned>(std::max<size_t>(texts[i].size(), 1));
            break;
          case Value::Kind::Date: type = SQL_TYPE_DATE; length = 4; break;
          case Value::Kind::Time: type = SQL_TYPE_TIME; length = 4; break;
          case Value::Kind::Timestamp: type = SQL_TIMESTAMP; length = 8; break;
        }
        builder->setType(&st, i, type | 1);  // every parameter may be null
        if (v.kind() != Value::Kind::Null) {
          builder->setLength(&st, i, length);
          builder->setScale(&st, i, scale);
          builder->setSubType(&st, i, 0);
          builder->setCharSet(&st, i, v.kind() == Value::Kind::Text ? kCharSetUtf8 : 0);
        }
      }
      meta.Reset(builder->getMetadata(&st));
    }

    std::vector<unsigned char> in(meta->getMessageLength(&st), 0);
    for (unsigned i = 0; i < param_order_.size(); ++i) {
      const Value& v = params_.at(param_order_[i])->value();
      unsigned char* p = in.data() + meta->getOffset(&st, i);
      // The indicator is -1 for null and 0 for a value; the data bytes of a null stay zero.
      Write<int16_t>(in.data() + meta->getNullOffset(&st, i), v.IsNull() ? -1 : 0);
      switch (v.kind()) {
        case Value::Kind::Null: break;
        case Value::Kind::Bool: *p = v.AsBool() ? 1 : 0; break;
        case Value::Kind::Int: Write<int64_t>(p, v.int_value()); break;
        case Value::Kind::Fixed: Write<int64_t>(p, v.fixed().unscaled); break;
        case Value::Kind::Float: Write<double>(p, v.float_value()); break;
        case Value::Kind::Text:
          // A VARYING value is a 2-byte length followed by the bytes, so "abc" takes five bytes
          // from p.
          Write<uint16_t>(p, static_cast<uint16_t>(texts[i].size()));
          std::memcpy(p + 2, texts[i].data(), texts[i].size());
          break;
        case Value::Kind::Date: {
          const DateTime& d = v.datetime_value();
          Write<ISC_DATE>(p, fb::Util()->encodeDate(d.year, d.month, d.day));
          break;
        }
        case Value::Kind::Time: Write<ISC_TIME>(p, EncodeTime(v.datetime_value())); break;
        case Value::Kind::Timestamp: {
          const DateTime& d = v.datetime_value();
          ISC_TIMESTAMP ts{fb::Util()->encodeDate(d.year, d.month, d.day), EncodeTime(d)};
          Write<ISC_TIMESTAMP>(p, ts);
          break;
        }
      }
    }
    unsigned type = statement_->getType(&st);
    // A select streams its rows through a cursor; other statements write their output straight
    // into row_, which Prepare has already sized.
    if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
      cursor_.Reset(
          statement_->openCursor(&st, connection_->transaction(), meta.get(), in.data(), out_meta_.get(), 0));
    } else {
      // A procedure call or other statement: at most one row, at once.
      statement_->execute(&st, connection_->transaction(), meta.get(), in.data(), out_meta_.get(), row_.data());
    }
  });
  if (cursor_) {
    // Reads the first row at once, so Eof is right immediately after Open, even for an empty
    // result.
    Fetch();
  } else if (!fields_.empty()) {
    // The row is already in row_, so there is nothing to fetch; eof_ stays false until Next is
    // called.
    has_row_ = true;
    record_count_ = 1;
    RunProgress::AddRow();
    values_.assign(fields_.size(), Value());
    decoded_.assign(fields_.size(), false);
  } else {
    eof_ = true;
  }
}

void TQuery::Fetch() {
  int result = Call(connection_, [&] {
    fb::Status st;
    // Fetches into the spare buffer so that the end of the data, or a failure, leaves the current
    // row intact.
    return cursor_->fetchNext(&st, fetch_buffer_.data());
  });
  if (result == Firebird::IStatus::RESULT_OK) {
    row_.swap(fetch_buffer_);
    has_row_ = true;
    ++record_count_;
    RunProgress::AddRow();
    // Drops the values decoded from the previous row; a reference returned by Field must not be
    // used past this point.
    values_.assign(fields_.size(), Value());
    decoded_.assign(fields_.size(), false);
  } else {
    // The last row stays current, as it was read.
    eof_ = true;
    // Gives up the cursor at the end of the data without waiting for Close; has_row_ stays true,
    // so fields remain readable.
    CloseCursor();
  }
}

void TQuery::Next() {
  if (!active_ || eof_) return;
  if (cursor_) {
    Fetch();
  } else {
    eof_ = true;
  }
}

void TQuery::CloseCursor() {
  DbCallScope scope(connection_ && cursor_ ? connection_->watchdog() : nullptr);
  fb::EndOrRelease(cursor_, [](auto* c, fb::Status* st) { c->close(st); });
}

// Ends the result but keeps the statement, column descriptions and parameter values, so that
// reopening needs no new prepare. A closed query reports Eof. References from Field become
// invalid.
void TQuery::Close() {
  CloseCursor();
  active_ = false;
  eof_ = true;
  has_row_ = false;
  record_count_ = 0;
  values_.clear();
  decoded_.clear();
}

// ---- fields ---------------------------------------------------------------------

int TQuery::FieldIndex(const std::string& name) const {
  auto it = field_index_.find(name);  // the usual case: asked as reported
  // The index is keyed by upper-case names, so other spellings need the conversion that the first
  // lookup saves.
  if (it == field_index_.end()) it = field_index_.find(Key(name));
  return it == field_index_.end() ? -1 : it->second;
}

const Value& TQuery::Field(int i) const {
  if (i < 0 || i >= FieldCount()) throw Error("Нет поля с номером " + std::to_string(i));
  if (!has_row_) return kNullValue;
  // Columns are decoded on first use and then cached, so a blob nobody asks for costs no call to
  // the server. The cache is filled from a const method without a lock: two threads must not read
  // one query together.
  if (!decoded_[i]) {
    values_[i] = Decode(i);
    decoded_[i] = true;
  }
  return values_[i];
}

Value TQuery::Decode(int i) const {
  const TFieldDef& f = fields_[i];
  // Any nonzero indicator means null, and the data bytes are then not looked at.
  if (Read<int16_t>(row_.data() + columns_[i].null_offset)) return Value::Null();
  const unsigned char* p = row_.data() + columns_[i].offset;
  switch (f.SqlType) {
    case SQL_SHORT: return Number(Read<int16_t>(p), f.Scale);
    case SQL_LONG: return Number(Read<int32_t>(p), f.Scale);
    case SQL_INT64: return Number(Read<int64_t>(p), f.Scale);
    case SQL_FLOAT: return Value::Float(Read<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Value::Float(Read<double>(p));
    case SQL_TEXT:
      // Passes the full declared size, since CHAR has no length prefix; FixedText cuts it to the
      // declared characters.
      return Value::Text(FixedText(std::string_view(reinterpret_cast<const char*>(p), columns_[i].bytes), f));
    case SQL_VARYING:
      return Value::Text(
          TextOf(std::string_view(reinterpret_cast<const char*>(p) + 2, Read<uint16_t>(p)), f.CharSet));
    case SQL_TYPE_DATE: return Value::Date(DecodeDate(Read<ISC_DATE>(p)));
    case SQL_TYPE_TIME: {
      DateTime t;
      DecodeTime(Read<ISC_TIME>(p), t);
      return Value::Time(t);
    }
    case SQL_TIMESTAMP: {
      auto ts = Read<ISC_TIMESTAMP>(p);
      DateTime t = DecodeDate(ts.timestamp_date);
      DecodeTime(ts.timestamp_time, t);
      return Value::Timestamp(t);
    }
    case SQL_BOOLEAN: return Value::Bool(*p != 0);
    case SQL_BLOB: return DecodeBlob(i);
    case SQL_NULL: return Value::Null();
    default:
      throw Error("Поле " + f.Name + " имеет неподдерживаемый тип " + std::to_string(f.SqlType));
  }
}

Value TQuery::DecodeBlob(int i) const {
  std::string bytes;
  ReadBlob(i, [&](const char* data, size_t size) { bytes.append(data, size); });
  const TFieldDef& f = fields_[i];
  // Subtype 1 is text and is converted to UTF-8 by its character set; other blobs keep their bytes
  // untouched.
  if (f.SubType == 1) return Value::Text(TextOf(bytes, f.CharSet));
  return Value::Text(std::move(bytes));
}

void TQuery::ReadBlob(int i, const std::function<void(const char*, size_t)>& sink) const {
  if (i < 0 || i >= FieldCount() || fields_[i].SqlType != SQL_BLOB)
    throw Error("Поле с номером " + std::to_string(i) + " не является BLOB");
  // With no row or a null blob the sink is not called, so an empty result may also mean null.
  if (!has_row_ || Read<int16_t>(row_.data() + columns_[i].null_offset)) return;
  RequireConnection();
  // The row carries just the blob's id; the content is read now, through the connection's current
  // transaction.
  ISC_QUAD id = Read<ISC_QUAD>(row_.data() + columns_[i].offset);
  Call(connection_, [&] {
    fb::Status st;
    fb::Ref<Firebird::IBlob> blob(
        connection_->attachment()->openBlob(&st, connection_->transaction(), &id, 0, nullptr));
    std::vector<char> buffer(32768);
    for (;;) {
      unsigned got = 0;
      int r = blob->getSegment(&st, static_cast<unsigned>(buffer.size()), buffer.data(), &got);
      // Only "no data" ends the loop. A segment longer than the buffer comes in several parts,
      // each passed on like a whole one.
      if (r == Firebird::IStatus::RESULT_NO_DATA) break;
      // The buffer is reused for the next segment, so the sink must copy what it wants to keep. It
      // runs inside the watched call.
      sink(buffer.data(), got);
    }
    blob->close(&st);
    blob.Detach();  // a successful close released it
  });
}

}  // namespace qen
