/*
 * Runs callers' callbacks over a client list or an open query and decides how far an error
 * travels. The callbacks do the work; the code here fixes their order. In a department unit an
 * exception from write becomes a warning, while one from create, close or deliver reaches the
 * caller.
 */
#include "export/client_loop.h"

#include <exception>

#include "config/targets.h"
#include "core/error.h"
#include "core/log.h"
#include "core/paths.h"
#include "db/query.h"
#include "export/skeleton.h"

namespace qen {

void ForEachClient(ExportRun& run, UnitErrors errors, const std::function<void(const std::string& line)>& unit,
                   const std::function<std::string(const std::string& message)>& text) {
  std::string failures;
  for (const auto& line : run.clients()) {
    try {
      unit(line);
    } catch (const std::exception& e) {
      if (errors == UnitErrors::kEndRun) throw;
      std::string left = text ? text(e.what()) : e.what();
      // If two units fail and leave "a" and then "b", kCollect ends with "ab" and kKeepLast with
      // "b". No separator is added, so text has to supply one.
      failures = errors == UnitErrors::kCollect ? failures + left : left;
    }
  }
  if (!failures.empty()) throw Error(failures);
}

void WithQueryClosed(TQuery& q, const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    q.Close();
    throw;
  }
  q.Close();
}

std::string EntryFileName(int t, const std::string& stem, const std::string& ext) {
  CheckFileNamePart(TargetCode(t) + "_CLIENTS", stem);
  return stem + ext;
}

void ExportDepartmentUnit(ExportRun& run, const Rows& q, const DepartmentUnit& unit) {
  if (q.Eof()) {
    run.WarnNoData(unit.key, unit.no_data_closing);
    unit.close();
    return;
  }
  if (unit.create) unit.create();
  int64_t count = 0;
  try {
    count = unit.write();
  } catch (const std::exception& e) {
    run.AddWarning(" Отдел ИД = " + unit.key + unit.error_literal + e.what());
    if (unit.discard) unit.discard();
    unit.close();
    return;
  }
  unit.close();
  // A count of 0 skips the count line and the delivery, and discard is not called either.
  if (count < 1) return;
  TLogger::LogStrTime(" Отдел ИД = " + unit.key + " выгружено записей :  " + std::to_string(count));
  if (unit.deliver) unit.deliver();
  else run.Deliver(unit.file);
}

}  // namespace qen
