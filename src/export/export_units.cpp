/*
 * Runs an export as a series of units, each with its own department filter, query run, file and
 * delivery. RunUnitExport does the checks, connection and query setup, then ExportUnits builds
 * each unit from the settings and passes the open query to the caller's writer. One query object
 * serves all units, so it is closed after each one before the filter changes.
 */
#include "export/export_units.h"

#include "config/settings.h"
#include "config/targets.h"
#include "core/error.h"
#include "core/log.h"
#include "db/query.h"
#include "export/query_prep.h"
#include "export/skeleton.h"
#include "formats/zip.h"

namespace qen {
namespace {

struct Unit {
  std::string name;  // the entry's name; empty for the single file
  std::string departments;
  std::string file;
};

// With the default prefix, the list "1,2" gives " and st.dep_id in (1,2)" in the clause form and
// plain "1,2" in the list form.
void SetDepartments(TQuery& q, const UnitRules& rules, const std::string& departments) {
  if (rules.form == DepartmentForm::kList) {
    q.MacroByName("SDEPS").SetValue(departments);
  } else if (departments.empty() && !rules.empty_list_clears) {
    q.MacroByName("SDEPS").SetValue(std::string(rules.clause_prefix) + ")");
  } else {
    SetDepartmentClause(q, departments, rules.clause_prefix);
  }
}

// One unit from its settings, checked before anything of it reaches SQL
// text or a file name.
Unit MakeUnit(const ExportRun& run, const UnitRules& rules, const std::string& line) {
  const int t = run.t();
  if (rules.layout == UnitLayout::kSingleFile) {
    // The single file ignores line; its departments come from the whole client list.
    CheckFileNamePart("OUTFNAME", run.params().Targets[t].OutFileName);
    return {"", JoinDepartments(t, run.clients()), run.params().Targets[t].OutFileName};
  }
  Unit unit{ListName(line), CheckedEntryDepartments(t, ListValue(line)), ""};
  unit.file = EntryFileName(t, unit.name, rules.entry_ext);
  return unit;
}

}  // namespace

void ExportUnits(ExportRun& run, TQuery& q, const UnitRules& rules, const std::function<void()>& prepare,
                 const UnitWriter& write) {
  const bool single = rules.layout == UnitLayout::kSingleFile;
  int64_t total = 0;

  auto export_unit = [&](const std::string& line) {
    Unit unit = MakeUnit(run, rules, line);
    SetDepartments(q, rules, unit.departments);
    if (rules.unit_log) {
      std::string shown = rules.shown == UnitShown::kDepartments ? unit.departments
                          : rules.shown == UnitShown::kEntryName ? unit.name
                                                                 : unit.file;
      if (shown.empty() && rules.all_departments) shown = rules.all_departments;
      TLogger::LogStrTime(rules.unit_log + shown);
    }
    // The single file gets its preparation here, after its log line, so an error in it appears
    // below that line; an entry list was prepared before the loop.
    if (single && prepare) prepare();
    q.Open();
    if (q.Eof()) {
      // In an entry list this raise is handled by rules.errors, like any other error of the unit.
      if (rules.empty == EmptyResult::kFail) throw Error(rules.no_data);
      TLogger::LogStrTime(rules.no_data);
      return;
    }
    const std::string path = run.TmpFile(unit.file);
    write(q, path);
    // Read while the query is still open; the closing wrapper ends it only after export_unit
    // returns.
    const int64_t count = q.RecordCount();
    total += count;
    const std::string count_line = rules.count_log + std::to_string(count);
    if (!rules.count_after_delivery) TLogger::LogStrTime(count_line);
    std::string delivered = path;
    if (rules.pack) {
      // Built from the entry's name, not its file: "shop" with ".dbf" is packed as "shop.zip", not
      // "shop.dbf.zip".
      delivered = run.TmpFile(unit.name + ".zip");
      ZipFile(delivered, path);
    }
    run.Deliver(delivered);
    if (rules.count_after_delivery) TLogger::LogStrTime(count_line);
  };

  auto closing = [&](const std::string& line) { WithQueryClosed(q, [&] { export_unit(line); }); };
  if (single) {
    closing("");
  } else {
    // A dry pass that only builds the units and drops them. It ends the run on the first bad line
    // even when rules.errors would let the real loop go on.
    if (rules.check_entries_first)
      ForEachClient(run, UnitErrors::kEndRun, [&](const std::string& line) { MakeUnit(run, rules, line); });
    // Once is enough for all entries, since each unit afterwards sets only its departments anew.
    if (prepare) prepare();
    ForEachClient(run, rules.errors, closing);
  }
  // Not reached when an error ends the run; units without rows add nothing to the total.
  if (rules.total_log && total > 0) TLogger::LogStrTime(rules.total_log + std::to_string(total));
}

std::string RunUnitExport(ExportEnv& env, const UnitTarget& x, const UnitWriter& write, const UnitHooks& hooks) {
  return RunSkeleton(env, x.t, [&](ExportRun& run) {
    const TParam& p = run.params();
    run.CheckOutPath();
    if (x.check_clients) run.CheckClients();
    run.OpenDatabase();
    TQuery q(run.db(), x.query_name);
    q.SetSQL(x.sql);
    // Returning from the body without an error ends the run as a success, with no unit started.
    if (hooks.before && !hooks.before(run, q)) return;
    // Only defined here; ExportUnits decides when it runs, according to the layout.
    auto prepare = [&] {
      if (x.include_props) SetIncludeProps(q, p, x.t);
      if (x.exclude_alias) SetExcludeProps(q, p, x.exclude_alias);
      if (x.expiry_prices) ApplyExpiryPrices(q, p, x.t);
    };
    ExportUnits(run, q, x.units, prepare, write);
  });
}

}  // namespace qen
