#pragma once
// How far the running export got: its target, the department or file it is
// at and the rows read so far. The export's thread writes it; the tray and
// the terminal read copies of it from their own threads. After the run it
// keeps its last values, inactive, until the next run begins.
// Runs that go on at the same time each hold a ProgressScope on their own
// thread: their counts stay apart.
#include <cstdint>
#include <string>
#include <vector>

namespace qen {

struct ProgressSnapshot {
  bool active = false;
  std::string target;      // the target's name
  std::string department;  // the department list of the current query, as set
  std::string file;        // the file being written (name only)
  int64_t rows = 0;        // rows fetched by the run's queries so far
};

// Rows fetched while one department list was the current one (a run's
// queries for a department, a client entry or a file name it as they
// begin); a list set again adds to its first count.
struct UnitRows {
  std::string unit;
  int64_t rows = 0;
};

enum class ProgressEvent { Begin, Step, End };
// Told on the run's own thread when a run begins (target: its name), moves
// on (a row, a file, a department; target empty) and ends (its name). It
// must be quick: it hears of every row.
using ProgressObserver = void (*)(ProgressEvent event, const std::string& target);

class RunProgress {
 public:
  // One observer for the process (nullptr: none).
  static void SetObserver(ProgressObserver observer);
  static void Begin(const std::string& target);
  static void End();
  static void SetDepartment(const std::string& departments);
  static void SetFile(const std::string& path);
  static void AddRow();
  // The calling thread's run (or, on a thread without a ProgressScope, the
  // single run, else the first of the runs going on at the same time).
  static ProgressSnapshot Snapshot();
  // The calling thread's rows per department list, in the order the lists
  // were first set (none: the run set no list, or it has not begun).
  static std::vector<UnitRows> Units();
};

// Gives the thread that holds it a progress of its own, for as long as it
// lives.
class ProgressScope {
 public:
  ProgressScope();
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};

// "ЛекМос SST, отдел 3, 12 500 строк": the name, then what is known.
std::string ProgressText(const ProgressSnapshot& s);

}  // namespace qen
