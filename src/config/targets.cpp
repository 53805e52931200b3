/*
 * Gathers the declared target records into one ordered table and answers lookups on it by index,
 * code, menu block or similarity of code. DeclareTarget only queues pointers; the first lookup
 * that goes through Built() seals that queue, sorts it by rank, gives each record its index and
 * fills the menu blocks. The table stays constant afterwards, so declarations have to be finished
 * before the first lookup. Contradictory declarations end the program instead of returning an
 * error.
 */
#include "config/targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "core/codepage.h"

namespace qen {
namespace {

[[noreturn]] void BadDeclaration(const char* why, const char* code) {
  std::fprintf(stderr, "target %s: %s\n", code ? code : "?", why);
  std::abort();
}

// Records as RegisterTargets hands them over, until the table is first read.
struct Declarations {
  // Pointers, not copies: Build writes each index back through them, so a record has to stay alive
  // and in place after it is declared.
  std::vector<const TargetRecord*> declared;
  bool sealed = false;
};

// A static inside the function is constructed on first use, so a declaration made during start-up
// cannot meet an unconstructed list.
Declarations& Pending() {
  static Declarations d;
  return d;
}

}  // namespace

struct TargetTable {
  std::vector<TargetInfo> targets;
  std::vector<int> block_a, block_b;
  std::deque<std::string> clients_names;  // the derived ones; a deque keeps them in place

  // Sorted by rank, menu blocks sorted by place; every record learns its index.
  static TargetTable Build() {
    // Sealing comes before the copy, so a record is either in the table or refused by
    // DeclareTarget; none is dropped silently.
    Declarations& d = Pending();
    d.sealed = true;
    std::vector<const TargetRecord*> declared = d.declared;
    std::sort(declared.begin(), declared.end(),
              [](const TargetRecord* a, const TargetRecord* b) { return a->traits_.rank < b->traits_.rank; });
    TargetTable t;
    for (size_t i = 0; i < declared.size(); ++i) {
      const TargetRecord& r = *declared[i];
      // After the sort equal ranks are neighbours, so comparing with the previous record finds
      // every duplicate. Ranks declared as 30, 10, 20 get the indexes 2, 0, 1.
      if (i > 0 && r.traits_.rank == declared[i - 1]->traits_.rank) BadDeclaration("rank declared twice", r.traits_.code);
      r.index_ = static_cast<int>(i);
      TargetInfo info{r.traits_, static_cast<int>(i), r.exporter_};
      // An empty clients_name on a target with a list becomes its code plus "_Clients". The stored
      // pointer refers to the string inside the deque, which later additions do not move; a vector
      // could move it and leave the pointer dangling.
      if (info.clients != ClientListKind::None && !*info.clients_name)
        info.clients_name = t.clients_names.emplace_back(std::string(info.code) + "_Clients").c_str();
      t.targets.push_back(info);
    }
    for (MenuBlock block : {MenuBlock::A, MenuBlock::B}) {
      std::vector<int>& list = block == MenuBlock::A ? t.block_a : t.block_b;
      for (const TargetInfo& info : t.targets)
        if (info.menu_block == block) list.push_back(info.index);
      // The blocks hold indexes in rank order until this sort by menu_place, which also brings
      // equal places together for the check below.
      std::sort(list.begin(), list.end(),
                [&](int a, int b) { return t.targets[a].menu_place < t.targets[b].menu_place; });
      for (size_t i = 1; i < list.size(); ++i)
        if (t.targets[list[i]].menu_place == t.targets[list[i - 1]].menu_place)
          BadDeclaration("menu place declared twice", t.targets[list[i]].code);
    }
    return t;
  }
};

namespace {

// Built on first use, after RegisterTargets.
const TargetTable& Built() {
  // Initialised once, even when several threads arrive together. Build must not call anything that
  // reads the table, such as TargetCount, because that would re-enter this initialisation.
  static const TargetTable table = TargetTable::Build();
  return table;
}

const std::array<const char*, 7> kDays = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};

}  // namespace

void DeclareTarget(const TargetRecord& record) {
  Declarations& d = Pending();
  const char* code = record.traits().code;
  if (d.sealed) BadDeclaration("declared after the target table was read", code);
  // Codes differing only in letter case count as the same, matching FindTargetByCode, which could
  // otherwise reach only the first of them. Duplicate ranks are found later, in Build.
  for (const TargetRecord* other : d.declared)
    if (SameTextI(other->traits().code, code)) BadDeclaration("code declared twice", code);
  d.declared.push_back(&record);
}

int TargetRecord::index() const {
  // Forces the build that assigns index_, which also means that asking for an index closes the
  // table to further declarations.
  Built();
  if (index_ < 0) BadDeclaration("is not in the target table", traits_.code);
  return index_;
}

int TargetCount() { return static_cast<int>(Built().targets.size()); }

ExporterFn FindExporter(int t) {
  // The range test comes first because Target raises std::out_of_range for a bad index, while this
  // lookup promises nullptr.
  if (t < 0 || t >= TargetCount()) return nullptr;
  return Target(t).exporter;
}

const TargetInfo& Target(int index) { return Built().targets.at(static_cast<size_t>(index)); }
std::string TargetCode(int index) { return Target(index).code; }
std::string TargetName(int index) { return Target(index).name; }

int FindTargetByCode(std::string_view code) {
  for (const auto& t : Built().targets)
    if (SameTextI(t.code, code)) return t.index;
  return -1;
}

std::string ClientListKindText(ClientListKind kind) {
  switch (kind) {
    case ClientListKind::Keys: return "коды отделов, по одному в строке";
    case ClientListKind::Lines: return "строки КОД=ЗНАЧЕНИЕ";
    case ClientListKind::None: break;
  }
  return "нет списка";
}

std::string ClientListKindProblem(int t, const std::vector<std::string>& lines) {
  const TargetInfo& info = Target(t);
  if (info.clients == ClientListKind::None) return "";
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    // "12=5" has a value; "12=" and "12" have none.
    const bool has_value = eq != std::string::npos && eq + 1 < line.size();
    // A line suits when having a value agrees with the kind being Lines; the first one that does
    // not ends the search and is reported.
    if (has_value == (info.clients == ClientListKind::Lines)) continue;
    // With a value present the whole line is quoted, otherwise just the key. Without "=" eq is
    // npos, and substr then returns the whole line.
    const std::string entry = has_value ? line : line.substr(0, eq);
    return std::string("Список клиентов ИС ") + info.name + " (раздел " + info.code + "_CLIENTS): нужны " +
           ClientListKindText(info.clients) + (has_value ? ", значение строки \"" : ", в строке \"") + entry +
           (has_value ? "\" не читается" : "\" нет значения");
  }
  return "";
}

namespace {

// Edits (insert, delete, replace, swap of neighbours) between two codes.
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the fewest edits turning the first i characters of a into the first j of b; row 0
  // and column 0 are pure insertions or deletions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two swapped neighbours cost one edit: "LKE" against "LEK" gives 1, where replacements
      // alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> ClosestTargetCodes(std::string_view code) {
  const std::string wanted = Utf8Upper(std::string(code));
  // Near: at most a third of the code's letters wrong (at least one), or
  // the code is the start of a longer one ("Lek" → "LekVApteke").
  const size_t limit = std::max<size_t>(1, wanted.size() / 3);
  std::vector<std::pair<size_t, std::string>> near;
  for (const TargetInfo& t : Built().targets) {
    const std::string candidate = Utf8Upper(t.code);
    size_t distance = EditDistance(wanted, candidate);
    // "LEK" has a limit of 1 and is 7 edits from "LEKVAPTEKE", so only the prefix rule keeps it.
    // The two-character minimum stops a single letter from matching every code it begins.
    if (distance > limit && !(wanted.size() >= 2 && candidate.rfind(wanted, 0) == 0)) continue;
    near.emplace_back(distance, t.code);
  }
  // Prefix matches keep their real distance and so sort behind close misspellings; the stable sort
  // leaves ties in rank order.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> codes;
  for (size_t i = 0; i < near.size() && i < 3; ++i) codes.push_back(near[i].second);
  return codes;
}

const std::vector<int>& MenuBlockTargets(MenuBlock block) {
  return block == MenuBlock::A ? Built().block_a : Built().block_b;
}

const std::array<const char*, 7>& DayNames() { return kDays; }

}  // namespace qen
