#pragma once
// The one loop over a target's client list: its lines in list order and
// what an error of one unit does, and the unit of a per-department export,
// whose empty or failing rows are warnings of the run. The exports pick a
// policy built on it: a text file per client entry or one file for all
// (entry_files.h), a file or an archive per entry line or one file for all
// departments (export_units.h), the sectioned department files
// (sectioned_stock.h) and the per-department tables.
#include <cstdint>
#include <functional>
#include <string>

namespace qen {

class ExportRun;
class Rows;
class TQuery;

// What an error of one unit does.
enum class UnitErrors {
  kEndRun,    // the run ends with it; units delivered before stay delivered
  kKeepLast,  // the loop goes on; the run then ends with the last failed unit's text
  kCollect,   // the loop goes on; the run then ends with every failed unit's text, one after the other
};

// Runs unit for every line of the run's client list, in list order. text
// gives what a failed unit leaves from its error message (the message
// itself when null).
void ForEachClient(ExportRun& run, UnitErrors errors, const std::function<void(const std::string& line)>& unit,
                   const std::function<std::string(const std::string& message)>& text = nullptr);

// Runs step, then closes q whatever became of the step: every unit starts
// from a closed query.
void WithQueryClosed(TQuery& q, const std::function<void()>& step);

// stem + ext after checking stem as a file name from target t's client list.
std::string EntryFileName(int t, const std::string& stem, const std::string& ext);

// One unit of a per-department export whose query is open.
struct DepartmentUnit {
  std::string key;   // how the warnings and the count line name the unit
  std::string file;  // delivered when records were written
  // No rows: "Нет данных для выгрузки для отдела ИД = <key>" + this.
  std::string no_data_closing;
  // Rows that fail: " Отдел ИД = <key>" + this + the error message.
  std::string error_literal = " : Ошибка  : ";
  // Creates the file, once the query has rows; an error here ends the run.
  std::function<void()> create;
  // Writes the rows and returns the number of records written.
  std::function<int64_t()> write;
  // What is left of a file whose rows failed (it is never delivered).
  std::function<void()> discard;
  // Lets the query's result go, before the count line.
  std::function<void()> close;
  // Takes the finished file where it belongs; run.Deliver(file) when null.
  std::function<void()> deliver;
};

// The unit's file from the open rows q: no rows and rows that fail become
// warnings, a file without records is left alone, otherwise the record
// count is logged and the file delivered.
void ExportDepartmentUnit(ExportRun& run, const Rows& q, const DepartmentUnit& unit);

}  // namespace qen
