/*
 * Keeps the progress of a run (target, department, file, row count) and tells one observer about
 * each step. A run goes from Begin through the setters and AddRow to End. A thread that holds a
 * ProgressScope writes to a state of its own, other threads to a shared one. Texts and unit counts
 * are guarded by the state's mutex, while the row count is atomic.
 */
#include "core/progress.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qen {
namespace {

struct State {
  std::mutex mutex;
  ProgressSnapshot texts;  // everything but the row count, under the mutex
  std::atomic<int64_t> rows{0};
  // Rows per department list, under the mutex: the current one's count
  // runs from unit_from.
  std::vector<UnitRows> units;
  size_t unit = 0;
  int64_t unit_from = 0;
};

// Closes the current unit's count at the current row count.
void CloseUnit(State& s) {
  // With no unit yet, unit_from stays 0, so rows added before the first SetDepartment fall to that
  // first department.
  if (s.units.empty()) return;
  const int64_t now = s.rows.load(std::memory_order_relaxed);
  // Only the rows since the last close are added: at 10 rows with unit_from 4 the unit gets 6.
  // Closing again at once adds 0.
  s.units[s.unit].rows += now - s.unit_from;
  s.unit_from = now;
}

State& Shared() {
  static State s;
  return s;
}

// The states of the threads that hold a ProgressScope.
struct Scopes {
  std::mutex mutex;
  std::vector<State*> states;
};
Scopes& AllScopes() {
  static Scopes s;
  return s;
}

thread_local State* current = nullptr;

std::atomic<ProgressObserver> observer{nullptr};

void Tell(ProgressEvent event, const std::string& target) {
  // The pointer is loaded once, so the one tested is the one called even if SetObserver runs in
  // between.
  if (ProgressObserver o = observer.load(std::memory_order_relaxed)) o(event, target);
}

const std::string& NoTarget() {
  static const std::string none;
  return none;
}

State& Progress() { return current ? *current : Shared(); }

ProgressSnapshot Copy(State& s) {
  std::lock_guard lock(s.mutex);
  ProgressSnapshot copy = s.texts;
  copy.rows = s.rows.load(std::memory_order_relaxed);
  return copy;
}

// "12 500": groups of three digits, a blank between them.
std::string GroupedNumber(int64_t n) {
  std::string digits = std::to_string(n < 0 ? 0 : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A blank goes where the digits left are a multiple of three: in "12500" at i = 2, with three
    // left.
    if (i && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

// "отдел 3", "отделы 1,2,3" or, for a long list, its first three ids and "...".
std::string DepartmentText(const std::string& list) {
  size_t commas = 0, third = std::string::npos;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] != ',') continue;
    // For "1,2,3,4" the third comma is at 5, which gives "1,2,3,...". "1,2,3" has two commas and
    // stays whole.
    if (++commas == 3) third = i;
  }
  if (commas == 0) return "отдел " + list;
  return "отделы " + (third == std::string::npos ? list : list.substr(0, third) + ",...");
}

}  // namespace

void RunProgress::SetObserver(ProgressObserver o) { observer.store(o); }

void RunProgress::Begin(const std::string& target) {
  {
    State& s = Progress();
    std::lock_guard lock(s.mutex);
    s.texts = ProgressSnapshot{};
    s.texts.active = true;
    s.texts.target = target;
    s.rows = 0;
    s.units.clear();
    s.unit = 0;
    s.unit_from = 0;
  }
  // Told after the block has released the mutex, so an observer can take a snapshot on this event.
  Tell(ProgressEvent::Begin, target);
}

void RunProgress::End() {
  std::string target;
  {
    State& s = Progress();
    std::lock_guard lock(s.mutex);
    s.texts.active = false;
    target = s.texts.target;
  }
  Tell(ProgressEvent::End, target);
}

void RunProgress::SetDepartment(const std::string& departments) {
  State& s = Progress();
  std::lock_guard lock(s.mutex);
  if (s.texts.active) {
    s.texts.department = departments;
    CloseUnit(s);
    // A department that comes up again goes on with its old entry. Its place is kept as an index,
    // because an insert may move the elements.
    auto same = std::find_if(s.units.begin(), s.units.end(), [&](const UnitRows& u) { return u.unit == departments; });
    if (same == s.units.end()) same = s.units.insert(s.units.end(), UnitRows{departments, 0});
    s.unit = static_cast<size_t>(same - s.units.begin());
  }
  Tell(ProgressEvent::Step, NoTarget());
}

void RunProgress::SetFile(const std::string& path) {
  State& s = Progress();
  std::lock_guard lock(s.mutex);
  // Without a "/" the search gives npos, and npos + 1 is 0, so the whole text is kept.
  if (s.texts.active) s.texts.file = path.substr(path.find_last_of('/') + 1);
  Tell(ProgressEvent::Step, NoTarget());
}

void RunProgress::AddRow() {
  // Relaxed order is enough: the count is a plain sum and no other data is published through it.
  Progress().rows.fetch_add(1, std::memory_order_relaxed);
  Tell(ProgressEvent::Step, NoTarget());
}

std::vector<UnitRows> RunProgress::Units() {
  State& s = Progress();
  std::lock_guard lock(s.mutex);
  // Brings the current unit up to date first; the run can go on counting afterwards.
  CloseUnit(s);
  return s.units;
}

ProgressSnapshot RunProgress::Snapshot() {
  // A thread with a scope sees its own run. Others get the shared run if active, else the first
  // active one among the scopes, else the inactive shared state.
  if (current) return Copy(*current);
  ProgressSnapshot shared = Copy(Shared());
  if (shared.active) return shared;
  Scopes& scopes = AllScopes();
  // Held while the states are copied, so a scope that ends cannot delete one of them meanwhile.
  // The order is this mutex first, then the state's.
  std::lock_guard lock(scopes.mutex);
  for (State* s : scopes.states) {
    ProgressSnapshot copy = Copy(*s);
    if (copy.active) return copy;
  }
  return shared;
}

ProgressScope::ProgressScope() {
  current = new State;
  Scopes& scopes = AllScopes();
  std::lock_guard lock(scopes.mutex);
  scopes.states.push_back(current);
}

ProgressScope::~ProgressScope() {
  {
    Scopes& scopes = AllScopes();
    std::lock_guard lock(scopes.mutex);
    // The state leaves the list before it is deleted, so Snapshot cannot meet a dead pointer.
    scopes.states.erase(std::remove(scopes.states.begin(), scopes.states.end(), current), scopes.states.end());
  }
  delete current;
  current = nullptr;
}

std::string ProgressText(const ProgressSnapshot& s) {
  std::string text = s.target;
  if (!s.department.empty()) text += ", " + DepartmentText(s.department);
  if (!s.file.empty()) text += ", файл " + s.file;
  const int64_t n = s.rows % 100, last = s.rows % 10;
  // Russian plural forms: 10 to 19 take " строк" whatever the last digit, so 112 does; otherwise
  // 21 takes " строка", 3 " строки" and 5 " строк".
  const char* word = n / 10 == 1 || last == 0 || last > 4 ? " строк" : last == 1 ? " строка" : " строки";
  return text + ", " + GroupedNumber(s.rows) + word;
}

}  // namespace qen
