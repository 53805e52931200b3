/*
 * Turns each client line that has rows into a zip archive of its departments' data and hands it to
 * the run for delivery. The first pass over the list only checks it; the second reuses one query,
 * which is narrowed, opened and closed again for each entry. The return value is the sum of the
 * counts that write reports.
 */
#include "export/entry_archives.h"

#include "core/log.h"
#include "db/query.h"
#include "export/client_loop.h"
#include "export/query_prep.h"
#include "export/skeleton.h"
#include "formats/zip.h"

namespace qen {

int64_t ExportEntryArchives(ExportRun& run, TQuery& q, const EntryArchiveForm& form, const EntryFileWriter& write) {
  // A bad entry must not leave the entries before it delivered and the
  // rest missing: the whole list is checked first.
  ForEachClient(run, UnitErrors::kEndRun, [&](const std::string& line) {
    // The returned name is dropped; the call is made for its check of the stem.
    EntryFileName(run.t(), ListName(line), form.file_ext);
    CheckedEntryDepartments(run.t(), ListValue(line));
  });
  int64_t total = 0;
  ForEachClient(run, UnitErrors::kEndRun, [&](const std::string& line) {
    const std::string stem = ListName(line);
    const std::string departments = ListValue(line);
    TLogger::LogStrTime(form.entry_log(stem + form.file_ext, departments));
    SetDepartmentClause(q, departments, form.dep_prefix);
    q.Open();
    if (q.Eof()) {
      TLogger::LogStrTime(form.no_data_log);
      q.Close();
      return;
    }
    const std::string file = run.TmpFile(stem + form.file_ext);
    // Only Eof skips an entry: when write returns 0, the file is still zipped and delivered.
    const int64_t count = write(q, file);
    total += count;
    const std::string count_line = form.count_log + std::to_string(count);
    if (form.count_before_delivery) TLogger::LogStrTime(count_line);
    const std::string archive = run.TmpFile(stem + ".zip");
    ZipFile(archive, file);
    run.Deliver(archive);
    if (!form.count_before_delivery) TLogger::LogStrTime(count_line);
    q.Close();
  });
  if (!form.total_log.empty() && total > 0) TLogger::LogStrTime(form.total_log + std::to_string(total));
  return total;
}

}  // namespace qen
