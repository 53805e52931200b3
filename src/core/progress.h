#pragma once
// How far the running export got: its target, the department or file it is
// at and the rows read so far. The export's thread writes it; the tray and
// the terminal read copies of it from their own threads. After the run it
// keeps its last values, inactive, until the next run begins.
#include <cstdint>
#include <string>

namespace qen {

struct ProgressSnapshot {
  bool active = false;
  std::string target;      // the target's name
  std::string department;  // the department list of the current query, as set
  std::string file;        // the file being written (name only)
  int64_t rows = 0;        // rows fetched by the run's queries so far
};

class RunProgress {
 public:
  static void Begin(const std::string& target);
  static void End();
  static void SetDepartment(const std::string& departments);
  static void SetFile(const std::string& path);
  static void AddRow();
  static ProgressSnapshot Snapshot();
};

// "ЛекМос SST, отдел 3, 12 500 строк": the name, then what is known.
std::string ProgressText(const ProgressSnapshot& s);

}  // namespace qen
