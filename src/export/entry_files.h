#pragma once
// Text exports that write one file per client entry, or one file for the
// whole target: the entry loop with its treatment of an empty result and of
// errors, rows streamed into ANSI or UTF-8 files and described as columns,
// packing and delivery. A target is declared as a TextTarget; only what
// really differs (a special line, a key block) is code.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/client_loop.h"
#include "export/skeleton.h"
#include "formats/text_fields.h"
#include "formats/text_writer.h"
#include "platform/file_handles.h"

namespace qen {

class Rows;
class TQuery;
class Value;

// How a column is written from its field. A text value is cleaned for the
// file's fields (TextFields) after the replacements named here.
enum class Cell {
  kText,         // the field text
  kPoint,        // the field text with "," replaced by "."
  kComma,        // the field text with "." replaced by ","
  kNoSemicolon,  // the field text with ";" replaced by ","
  kQuoted,       // "\"" + field text + "\"", inner quotes doubled
  kMoney,        // "#0.00", decimal comma
  kMoneyPoint,   // "#0.00", decimal point
  kScalePoint,   // the field's own number of decimals, decimal point
};

struct Column {
  const char* field;
  Cell cell = Cell::kText;
  // A field written instead whenever it is not null (a special price that
  // overrides the price).
  const char* preferred = nullptr;
};

// A row as columns joined by a separator, either between the values or
// after every value; a fixed text may close the line. The separator also
// says what a value may not hold (TextFields::JoinedBy).
struct RowLayout {
  std::vector<Column> columns;
  std::string sep;
  bool after_each = false;
  std::string suffix;
};

// The index of a column the export needs; raises naming the query when the
// result has no such column.
int FieldOf(const Rows& q, const char* name);
// The text of field i of the current row written as cell into a field of
// the given format.
std::string CellText(const Rows& q, int i, Cell cell, TextFields fields);

// A layout resolved against open rows: field indexes are looked up once.
class BoundRow {
 public:
  BoundRow(const Rows& q, const RowLayout& layout, std::string prefix = "");
  std::string Line() const;
  // The column field names joined with the separator.
  std::string Header() const;

 private:
  const Rows& q_;
  const RowLayout& layout_;
  TextFields fields_;
  std::string prefix_;
  std::vector<std::pair<int, int>> index_;  // field, preferred field (-1: none)
};

// One client entry, or the single file of a target.
struct ExportEntry {
  std::string name;   // the list line's name part
  std::string value;  // its value part
  std::string deps;   // the entry's departments, checked
  std::string file;   // the file written in the temporary folder
  std::string label;  // how log lines and messages name the entry
  std::string key;    // the second "#" word of the name (client key, password)
};

// The first and second "#"-separated words of an entry name.
std::pair<std::string, std::string> SplitHashWords(const std::string& name);

// The line of the current row.
using RowFormatter = std::function<std::string()>;

// How the file of one entry is written and delivered.
struct EntryFiles {
  TextEncoding encoding = TextEncoding::kAnsi;
  // Sets the query's department filter for the entry.
  std::function<void(TQuery&, const ExportEntry&)> departments;
  // Logged before the query opens, when given.
  std::function<std::string(const ExportEntry&)> opening_log;
  // The query has no rows (see LogNoData, FailNoData).
  std::function<void(ExportRun&, const ExportEntry&)> on_empty;
  // Lines before the rows, once the query is open.
  std::function<std::vector<std::string>(const ExportEntry&, const Rows&)> head;
  // Binds the row format to the open rows.
  std::function<RowFormatter(const TParam&, const Rows&, const ExportEntry&)> rows;
  // Lines after the rows.
  std::vector<std::string> tail;
  // The file goes out packed in an archive of the same name with ".zip".
  bool pack = false;
  // The record count line, logged right after the file is saved, or after
  // its delivery.
  std::function<std::string(const ExportEntry&, int64_t rows)> count_log;
  bool count_before_delivery = false;
  // An error while reading or formatting the rows: the entry's file is
  // dropped and the error handed here; without it the error is raised.
  std::function<void(ExportRun&, const ExportEntry&, const std::string& message)> on_row_error;
};

// Row formatter of a fixed layout, each line after a prefix taken from the
// settings when given.
std::function<RowFormatter(const TParam&, const Rows&, const ExportEntry&)> RowsOf(
    const RowLayout& layout, std::string (*prefix)(const TParam&) = nullptr);
// No rows: log text and go on / raise "Нет данных для выгрузки  ".
std::function<void(ExportRun&, const ExportEntry&)> LogNoData(std::string text);
std::function<void(ExportRun&, const ExportEntry&)> FailNoData();
// " выгружено записей :  " + rows.
std::string RecordCountLine(const ExportEntry& entry, int64_t rows);
// "Отделы :  " + the entry's value.
std::string DepartmentsLogLine(const ExportEntry& entry);
// Department filters: the bare list into SDEPS, or the clause
// " and st.dep_id in (<list>)" (all departments for an empty list).
void BareDepartments(TQuery& q, const ExportEntry& entry);
void DepartmentClause(TQuery& q, const ExportEntry& entry);

// OutFileName of the run's target; a name that is set must be a plain file name.
std::string CheckedOutFileName(const ExportRun& run);

// Opens the query for the entry and writes, delivers and logs its file.
void WriteEntryFile(ExportRun& run, TQuery& q, const EntryFiles& files, const ExportEntry& entry);
// The same from rows already open (their first row current): the empty
// result, the file, its delivery and log lines.
void WriteEntryRows(ExportRun& run, Rows& rows, const EntryFiles& files, const ExportEntry& entry);

struct ClientLoop {
  // Completes an entry whose name, value and label (= name) are filled.
  std::function<void(ExportRun&, ExportEntry&)> describe;
  UnitErrors errors = UnitErrors::kEndRun;
  // The text an error leaves (behind the run's error prefix).
  std::function<std::string(const ExportEntry&, const std::string& message)> error_text;
};

// One file per line of the target's client list, in list order; the query
// is closed after every entry.
void WriteClientFiles(ExportRun& run, TQuery& q, const EntryFiles& files, const ClientLoop& loop);
// The same loop with write_entry writing each entry's file (an error it
// raises is the entry's error).
void WriteClientFiles(ExportRun& run, const ClientLoop& loop,
                      const std::function<void(const ExportEntry&)>& write_entry);

// A text target: its query, the steps before the first entry, and its files.
struct TextTarget {
  int t;
  const char* query_name;
  const char* sql;
  // Macro values the form gives the query.
  std::vector<std::pair<const char*, const char*>> form_macros;
  // The result is the warning text of the run (and follows an error text).
  bool per_department = false;
  // Checks, connection and query preparation.
  std::function<void(ExportRun&, TQuery&)> prepare;
  EntryFiles files;
  // One file per client entry, or, when single is given, one file.
  ClientLoop clients;
  std::function<ExportEntry(ExportRun&, TQuery&)> single;
};

std::string RunTextTarget(ExportEnv& env, const TextTarget& target);

}  // namespace qen
