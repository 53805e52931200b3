#pragma once
// A query on the pharmacy database: SQL text with &NAME macros (text put in
// before the query goes to the server) and :NAME parameters (typed values
// bound by name), read forward row by row.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/rows.h"
#include "core/value.h"
#include "db/fb_ref.h"

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

namespace qen {

class TDbConnection;
class TQuery;

// One &NAME place of a query text. An empty value contributes nothing.
class TMacro {
 public:
  const std::string& Name() const { return name_; }
  const std::string& value() const { return value_; }
  // A different value closes an open result of the query; the next Open
  // runs the changed text.
  void SetValue(const std::string& value);
  void Clear() { SetValue(""); }

 private:
  friend class TQuery;
  TMacro(TQuery* owner, std::string name, std::string value)
      : owner_(owner), name_(std::move(name)), value_(std::move(value)) {}
  TQuery* owner_;
  std::string name_;
  std::string value_;
};

// One :NAME parameter; every occurrence of the name in the text gets the
// value. A parameter never given a value is sent as null.
class TQueryParam {
 public:
  const std::string& Name() const { return name_; }
  const Value& value() const { return value_; }
  void SetValue(Value v) { value_ = std::move(v); }
  void SetInt(int64_t v) { value_ = Value::Int(v); }
  void SetDouble(double v) { value_ = Value::Float(v); }
  void SetText(std::string v) { value_ = Value::Text(std::move(v)); }
  void SetBool(bool v) { value_ = Value::Bool(v); }
  void SetDate(const DateTime& v) { value_ = Value::Date(v); }
  void SetDateTime(const DateTime& v) { value_ = Value::Timestamp(v); }
  void SetNull() { value_ = Value::Null(); }

 private:
  friend class TQuery;
  explicit TQueryParam(std::string name) : name_(std::move(name)) {}
  std::string name_;
  Value value_;
};

// A query bound to the connection. Rows are fetched one at a time: after
// Open the first row is current (or Eof), Next moves on; nothing holds the
// whole result. Text is UTF-8 here and on the wire.
class TQuery : public Rows {
 public:
  explicit TQuery(TDbConnection& connection, std::string name = "");
  ~TQuery() override;
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  const std::string& Name() const override { return name_; }

  // Replaces the text. Macros are found anew and start from the form's
  // values; parameter values are forgotten. Earlier TMacro/TQueryParam pointers
  // become invalid.
  void SetSQL(const std::string& text);
  const std::string& SQL() const { return sql_; }
  // The text as the server gets it: macros put in, every :NAME as "?".
  const std::string& FinalSQL() const;
  // The text with macros put in and every :NAME still there.
  const std::string& ExpandedSQL() const;

  // The value the form gives a macro; every run starts from these values.
  void SetFormMacro(const std::string& name, const std::string& value);
  // Puts every macro back to its form value (empty when the form gives none).
  void ResetToForm();
  TMacro* FindMacro(const std::string& name);
  TMacro& MacroByName(const std::string& name);  // raises Error when absent
  const std::vector<std::unique_ptr<TMacro>>& Macros() const { return macros_; }

  TQueryParam* FindParam(const std::string& name);
  TQueryParam& ParamByName(const std::string& name);  // raises Error when absent
  // The text with macros put in and every :NAME replaced by its value as
  // an SQL literal: what Open runs, in a form that runs by hand. The
  // verbose log carries it for every statement opened.
  std::string TextWithValues() const;
  // Distinct parameter names of the final text, in order of appearance.
  std::vector<std::string> ParamNames() const;

  // Called by Open with every statement it is about to run (tests collect
  // what a run executes with it); none by default.
  using OpenObserver = std::function<void(const TQuery&)>;
  static void SetOpenObserver(OpenObserver observer);

  // While on (process-wide), Open only prepares: the server checks the
  // statement, nothing runs, and the result is empty. A preflight check
  // runs whole exports this way; the statements that failed to prepare are
  // kept (the export may well catch the error and go on). Queries whose
  // text is one of lookups run as always: small reads whose rows decide
  // which queries an export goes on to.
  struct PrepareFailure {
    std::string name;
    std::string message;
  };
  static void SetPrepareOnly(bool on, std::vector<std::string> lookups = {});
  static bool PrepareOnly();
  // The failures since the mode was last switched on.
  static std::vector<PrepareFailure> PrepareFailures();

  void Prepare();
  // Runs the query afresh (closing a result still open) and reads the
  // first row.
  void Open();
  void Close();
  bool Active() const { return active_; }

  bool Eof() const override { return eof_; }
  void Next() override;
  bool IsEmpty() const { return record_count_ == 0; }
  // Rows read so far; after the last Next, the number of rows.
  int64_t RecordCount() const { return record_count_; }

  // Known from Prepare (or Open) on.
  int FieldCount() const override { return static_cast<int>(fields_.size()); }
  const TFieldDef& FieldDef(int i) const override { return fields_.at(i); }
  int FieldIndex(const std::string& name) const override;  // -1 when absent; any letter case

  // Values of the current row; null when there is none. Blobs are read
  // when first asked for.
  const Value& Field(int i) const override;
  // Streams a blob of the current row in pieces, for large contents.
  void ReadBlob(int i, const std::function<void(const char* data, size_t size)>& sink) const;

 private:
  friend class TMacro;
  friend class TDbConnection;

  struct Column {
    unsigned offset = 0;
    unsigned null_offset = 0;
    unsigned bytes = 0;  // of the value in the row
  };

  void MacroChanged();
  void Unprepare();  // drops result and statement (text changed, connection closing)
  void ConnectionGone() { connection_ = nullptr; }
  void FreeStatement();
  void CloseCursor();  // never raises
  void Parse() const;         // final text and parameter list from text and macros
  void LogStatement() const;
  void RequireConnection() const;
  void BindAndOpen();
  void Fetch();
  Value Decode(int i) const;
  Value DecodeBlob(int i) const;

  TDbConnection* connection_;
  std::string name_;
  std::string sql_;
  std::vector<std::unique_ptr<TMacro>> macros_;
  std::map<std::string, std::string> form_values_;  // by upper-case name

  // Derived from sql_ and the macro values, rebuilt when either changes.
  mutable bool parsed_ = false;
  mutable std::string expanded_sql_;  // macros put in, :NAME still there
  mutable std::string final_sql_;
  mutable std::vector<std::string> param_order_;  // upper-case name of each "?"
  mutable std::map<std::string, std::unique_ptr<TQueryParam>> params_;

  fb::Ref<Firebird::IStatement> statement_;
  std::string prepared_sql_;
  fb::Ref<Firebird::IMessageMetadata> in_meta_;
  fb::Ref<Firebird::IMessageMetadata> out_meta_;
  std::vector<TFieldDef> fields_;
  std::vector<Column> columns_;
  std::unordered_map<std::string, int> field_index_;

  fb::Ref<Firebird::IResultSet> cursor_;
  bool active_ = false;
  bool eof_ = true;
  bool has_row_ = false;
  int64_t record_count_ = 0;
  std::vector<unsigned char> row_;
  std::vector<unsigned char> fetch_buffer_;
  mutable std::vector<Value> values_;
  mutable std::vector<bool> decoded_;
};

// Assigns the macro when the query's text has it; otherwise nothing.
void SetMacroIfExists(TQuery& query, const std::string& name, const std::string& value);

}  // namespace qen
