#pragma once
// Exports that write one file per client entry "stem=departments": the
// entry's departments go into the query's SDEPS clause, the rows become the
// file <stem><ext> in the temporary folder, which is packed alone into
// <stem>.zip, and the archive is delivered. An entry without rows writes
// nothing and the next entry follows; an error ends the run, archives
// delivered before it stay delivered.
#include <cstdint>
#include <functional>
#include <string>

namespace qen {

class ExportRun;
class TQuery;

// The texts and order of one such export.
struct EntryArchiveForm {
  std::string file_ext;    // ".json", ".dbf"
  std::string dep_prefix;  // SDEPS = dep_prefix + departments + ")"
  // The line logged when an entry starts, from its file name and departments.
  std::string (*entry_log)(const std::string& file_name, const std::string& departments);
  std::string no_data_log;  // logged for an entry without rows
  std::string count_log;    // logged in front of an entry's record count
  bool count_before_delivery = false;
  std::string total_log;  // when set: logged in front of the total, when it is positive
};

// Writes the file of one entry at path from the open query, whose current
// row is the first, and returns the number of records written.
using EntryFileWriter = std::function<int64_t(TQuery& q, const std::string& path)>;

// Runs the entries of run's client list in list order. Every entry's name
// (a file name) and departments are checked before the first one is
// exported. Returns the total of records.
int64_t ExportEntryArchives(ExportRun& run, TQuery& q, const EntryArchiveForm& form, const EntryFileWriter& write);

}  // namespace qen
