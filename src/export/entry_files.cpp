/*
 * Streams query rows into text files, one per client entry or one for the whole target, then
 * optionally zips and delivers them. RunTextTarget sets up the query and passes it to
 * WriteEntryFile once or to WriteClientFiles for the entry loop; both end in WriteEntryRows, which
 * reads the rows. The line text comes from a formatter bound to the open query, so it follows
 * whatever row is current while WriteEntryRows advances. The on_empty, rows and count_log
 * callbacks are called without a test and must be set.
 */
#include "export/entry_files.h"


#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "core/paths.h"
#include "db/query.h"
#include "export/query_prep.h"
#include "formats/field_decimals.h"
#include "formats/text_writer.h"
#include "formats/zip.h"

namespace qen {
namespace {

// The text of a field as the form's datasets give it: a fixed-length (CHAR)
// value without the blanks that pad it, so that iif(..., 'Да', 'Нет') gives
// "Да" and not "Да ".
std::string FieldText(const Rows& q, int i) {
  std::string text = q.Field(i).AsText();
  // A value of nothing but blanks becomes empty: find_last_not_of gives npos, npos + 1 wraps to 0,
  // and erase(0) removes everything.
  if (q.FieldDef(i).FixedChar) text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

int FieldOf(const Rows& q, const char* name) {
  int i = q.FieldIndex(name);
  if (i < 0) throw Error(q.Name() + ": Field '" + name + "' not found");
  return i;
}

std::string CellText(const Rows& q, int i, Cell cell, TextFields fields) {
  const Value& v = q.Field(i);
  // The exporter's replacement first: "." by "," must not bring back the
  // separator of a comma-separated file.
  auto text = [&](const char* what, const char* by) {
    std::string t = FieldText(q, i);
    if (*what) t = ReplaceAll(t, what, by);
    // Only values of kind Text are cleaned for the file's format; the text of a number or other
    // kind goes out as the replacement left it.
    return v.kind() == Value::Kind::Text ? fields.Text(t) : t;
  };
  switch (cell) {
    case Cell::kText:
      return text("", "");
    case Cell::kPoint:
      return text(",", ".");
    case Cell::kComma:
      return text(".", ",");
    case Cell::kNoSemicolon:
      return text(";", ",");
    case Cell::kQuoted:
      // Goes around the lambda: the enclosing quotes and doubled inner ones protect the value, so
      // neither a replacement nor fields.Text is applied.
      return "\"" + TextFields::Quoted(FieldText(q, i)) + "\"";
    case Cell::kMoney:
      return PatternText(v, "#0.00");
    case Cell::kMoneyPoint:
      // The pattern writes a decimal comma, so 12,50 becomes 12.50 here.
      return ReplaceAll(PatternText(v, "#0.00"), ",", ".");
    case Cell::kScalePoint:
      return FormatFieldDecimals(q, i, '.');
  }
  return {};
}

// Keeps references to q and layout, so both must outlive the object. A missing column raises here,
// before a row is formatted.
BoundRow::BoundRow(const Rows& q, const RowLayout& layout, std::string prefix)
    : q_(q), layout_(layout), fields_(TextFields::JoinedBy(layout.sep)), prefix_(std::move(prefix)) {
  for (const auto& c : layout_.columns)
    index_.emplace_back(FieldOf(q, c.field), c.preferred ? FieldOf(q, c.preferred) : -1);
}

// With columns a and b and separator ";" the values give "a;b", or "a;b;" when after_each is set.
// Prefix and suffix get no separator of their own.
std::string BoundRow::Line() const {
  std::string line = prefix_;
  for (size_t i = 0; i < index_.size(); ++i) {
    if (i && !layout_.after_each) line += layout_.sep;
    auto [field, preferred] = index_[i];
    // field is a copy made for this row, so the override does not touch index_ and the next row
    // chooses again.
    if (preferred >= 0 && !q_.Field(preferred).IsNull()) field = preferred;
    line += CellText(q_, field, layout_.columns[i].cell, fields_);
    if (layout_.after_each) line += layout_.sep;
  }
  return line + layout_.suffix;
}

std::string BoundRow::Header() const {
  std::string line;
  for (size_t i = 0; i < layout_.columns.size(); ++i) line += (i ? layout_.sep : "") + layout_.columns[i].field;
  return line;
}

// "A#B#C" gives first = 1 and second = 3, hence "A" and "B"; what follows the second "#" is
// dropped. "A" alone gives an empty second word.
std::pair<std::string, std::string> SplitHashWords(const std::string& name) {
  size_t first = name.find('#');
  if (first == std::string::npos) return {name, ""};
  size_t second = name.find('#', first + 1);
  return {name.substr(0, first),
          name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1)};
}

std::function<RowFormatter(const TParam&, const Rows&, const ExportEntry&)> RowsOf(
    const RowLayout& layout, std::string (*prefix)(const TParam&)) {
  // layout is captured by reference and must live as long as the returned function. The prefix is
  // computed once per binding, not per row.
  return [&layout, prefix](const TParam& p, const Rows& q, const ExportEntry&) -> RowFormatter {
    // Shared, so that copies of the formatter use one BoundRow and keep it alive after this
    // function returns.
    auto row = std::make_shared<BoundRow>(q, layout, prefix ? prefix(p) : std::string());
    return [row] { return row->Line(); };
  };
}

std::function<void(ExportRun&, const ExportEntry&)> LogNoData(std::string text) {
  return [text](ExportRun&, const ExportEntry&) { TLogger::LogStrTime(text); };
}

std::function<void(ExportRun&, const ExportEntry&)> FailNoData() {
  return [](ExportRun&, const ExportEntry&) { throw Error("Нет данных для выгрузки  "); };
}

std::string RecordCountLine(const ExportEntry&, int64_t rows) {
  return " выгружено записей :  " + std::to_string(rows);
}

std::string DepartmentsLogLine(const ExportEntry& entry) { return "Отделы :  " + entry.value; }

void BareDepartments(TQuery& q, const ExportEntry& entry) { q.MacroByName("SDEPS").SetValue(entry.deps); }

void DepartmentClause(TQuery& q, const ExportEntry& entry) { SetDepartmentClause(q, entry.deps); }

std::string CheckedOutFileName(const ExportRun& run) {
  const std::string& name = run.params().Targets[run.t()].OutFileName;
  // An empty name skips the check and is returned as it is, so the caller has to be ready for it.
  if (!name.empty()) CheckFileNamePart("OUTFNAME", name);
  return name;
}

void WriteEntryFile(ExportRun& run, TQuery& q, const EntryFiles& files, const ExportEntry& entry) {
  // The filter has to be in place before Open, or the rows would be those of the previous entry's
  // departments.
  if (files.departments) files.departments(q, entry);
  if (files.opening_log) TLogger::LogStrTime(files.opening_log(entry));
  q.Open();
  WriteEntryRows(run, q, files, entry);
}

void WriteEntryRows(ExportRun& run, Rows& q, const EntryFiles& files, const ExportEntry& entry) {
  // Leaves before the file is created, so an entry without rows delivers nothing and logs no
  // record count.
  if (q.Eof()) {
    files.on_empty(run, entry);
    return;
  }

  TTextFileWriter file(run.TmpFile(entry.file), files.encoding);
  if (files.head)
    for (const auto& line : files.head(entry, q)) file.WriteLine(line);
  // Reading and formatting the rows is guarded where the target handles
  // its errors per entry; writing the file is not.
  auto guarded = [&](const std::function<void()>& step) {
    if (!files.on_row_error) {
      step();
      return true;
    }
    try {
      step();
      return true;
    } catch (const std::exception& e) {
      // Dropped before the handler runs, so the file is not kept even if the handler itself
      // raises. The false result then makes the caller return without delivery.
      file.Discard();
      files.on_row_error(run, entry, e.what());
      return false;
    }
  };
  RowFormatter row;
  if (!guarded([&] { row = files.rows(run.params(), q, entry); })) return;
  int64_t rows = 0;
  while (!q.Eof()) {
    std::string line;
    if (!guarded([&] { line = row(); })) return;
    file.WriteLine(line);
    ++rows;
    // Moving to the next row can fail as well as formatting it, so it is guarded too.
    if (!guarded([&] { q.Next(); })) return;
  }
  for (const auto& line : files.tail) file.WriteLine(line);
  // The file must be complete on disk before it is packed or delivered below.
  file.Close();

  if (files.count_before_delivery) TLogger::LogStrTime(files.count_log(entry, rows));
  std::string delivered = file.path();
  if (files.pack) {
    // For "a.txt" the archive is "a.zip" in the same folder.
    delivered = ChangeFileExt(file.path(), ".zip");
    ZipFile(delivered, file.path());
  }
  run.Deliver(delivered);
  if (!files.count_before_delivery) TLogger::LogStrTime(files.count_log(entry, rows));
}

void WriteClientFiles(ExportRun& run, TQuery& q, const EntryFiles& files, const ClientLoop& loop) {
  WriteClientFiles(run, loop,
                   [&](const ExportEntry& entry) { WithQueryClosed(q, [&] { WriteEntryFile(run, q, files, entry); }); });
}

void WriteClientFiles(ExportRun& run, const ClientLoop& loop,
                      const std::function<void(const ExportEntry&)>& write_entry) {
  // Declared outside the loop's callback so that the error callback can still name the entry that
  // failed.
  ExportEntry entry;
  ForEachClient(
      run, loop.errors,
      [&](const std::string& line) {
        // Assigning a whole new entry also empties deps, file and key, so nothing carries over
        // from the line before.
        entry = {.name = ListName(line), .value = ListValue(line)};
        entry.label = entry.name;
        // Runs inside the entry's callback, so a bad setting raised here is handled as this
        // entry's error, like a failure while writing.
        loop.describe(run, entry);
        write_entry(entry);
      },
      [&](const std::string& message) { return loop.error_text(entry, message); });
}

std::string RunTextTarget(ExportEnv& env, const TextTarget& target) {
  return RunSkeleton(env, target.t,
                     [&target](ExportRun& run) {
                       TQuery q(run.db(), target.query_name);
                       q.SetSQL(target.sql);
                       // The form's macro values go in before prepare, which can therefore still
                       // replace them.
                       for (const auto& [name, value] : target.form_macros) q.SetFormMacro(name, value);
                       target.prepare(run, q);
                       if (target.single)
                         WriteEntryFile(run, q, target.files, target.single(run, q));
                       else
                         WriteClientFiles(run, q, target.files, target.clients);
                     },
                     {.per_department = target.per_department});
}

}  // namespace qen
