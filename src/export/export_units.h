#pragma once
// The exports that write one file per unit: either one unit for all listed
// departments (the target's output file name), or one unit per line of an
// entry list (name=departments, the file named after the line, delivered
// alone or packed alone into an archive). Each unit sets the department
// filter, logs its line, opens the query, treats an empty result by the
// target's policy, writes its file, logs the record count and delivers the
// file. The target declares its differences in UnitRules and hands over how
// a file is written. Settings are checked before they are used: departments
// as id lists, the output file name and entry names as plain file names.
#include <functional>
#include <string>

#include "export/client_loop.h"

namespace qen {

class ExportRun;
class TQuery;
struct ExportEnv;

enum class UnitLayout {
  kSingleFile,  // all listed departments, TmpDir + OutFileName of t
  kPerEntry,    // one file per name=departments line, TmpDir + name + entry_ext
};

// What the line logged before a unit's query shows after its text.
enum class UnitShown {
  kDepartments,  // the unit's departments
  kEntryName,    // the entry's name
  kFileName,     // the entry's file name
};

enum class DepartmentForm {
  kClause,  // SDEPS = clause_prefix + list + ")"
  kList,    // the text holds "in (&SDEPS)"; SDEPS = the bare list
};

enum class EmptyResult {
  kFail,  // raise no_data: the run fails, nothing is delivered
  kLog,   // log no_data and go on; the run still succeeds
};

struct UnitRules {
  UnitLayout layout = UnitLayout::kSingleFile;
  const char* entry_ext = "";  // appended to an entry's name to give its file

  DepartmentForm form = DepartmentForm::kClause;
  const char* clause_prefix = " and st.dep_id in (";
  // An empty list clears SDEPS (all departments); otherwise the empty
  // brackets go to the server, which rejects them.
  bool empty_list_clears = true;

  // Line logged before a unit's query: unit_log + what shown says; nothing
  // when null. all_departments stands for an empty list when given.
  const char* unit_log = nullptr;
  UnitShown shown = UnitShown::kDepartments;
  const char* all_departments = nullptr;

  EmptyResult empty = EmptyResult::kFail;
  const char* no_data = "Нет данных для выгрузки  ";

  const char* count_log = " Выгружено записей :  ";
  bool count_after_delivery = false;
  // Logged with the records of all units after the last one, when any; none when null.
  const char* total_log = nullptr;

  // An entry's file goes out alone in the archive <name>.zip.
  bool pack = false;
  // Every entry line is checked before the first unit: a bad line must not
  // leave the entries before it delivered and the rest missing.
  bool check_entries_first = false;

  // What an error of an entry line's unit does.
  UnitErrors errors = UnitErrors::kEndRun;
};

// Writes the file at path from the open query, starting at its current row.
using UnitWriter = std::function<void(TQuery& query, const std::string& path)>;

// A target exported in units: its form query, its units and how the query
// is shaped besides its departments.
struct UnitTarget {
  int t;
  const char* query_name;
  const char* sql;
  UnitRules units;
  bool check_clients = false;           // "Не задан ни один отдел ..." besides the output folder
  bool include_props = false;           // INCLUDEPROPS from IDPropSite of t
  const char* exclude_alias = nullptr;  // EXCLUDEPROPS with this alias; none when null
  bool expiry_prices = false;           // ApplyExpiryPrices(t)
};

// What a target does before its units.
struct UnitHooks {
  // After the connection is open and the query text set; false ends the
  // run there as a success.
  std::function<bool(ExportRun& run, TQuery& query)> before;
};

// Runs the units of run.t() with query q. prepare sets what the query needs
// besides its departments (property filters, price rules): for the single
// file after the unit's log line, for an entry list once before the first
// line.
void ExportUnits(ExportRun& run, TQuery& q, const UnitRules& rules, const std::function<void()>& prepare,
                 const UnitWriter& write);

// A whole run of target x inside the run skeleton: the checks, the
// connection, the query, the hooks and the units. Returns the result text.
std::string RunUnitExport(ExportEnv& env, const UnitTarget& x, const UnitWriter& write, const UnitHooks& hooks = {});

}  // namespace qen
