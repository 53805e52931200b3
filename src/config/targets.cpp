#include "config/targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/codepage.h"

namespace qen {
namespace {

[[noreturn]] void BadDeclaration(const char* why, const char* code) {
  std::fprintf(stderr, "target %s: %s\n", code ? code : "?", why);
  std::abort();
}

// Declarations arrive during static initialisation, in no fixed order.
struct Declarations {
  std::vector<TargetTraits> declared;
  bool sealed = false;
};

Declarations& Pending() {
  static Declarations d;
  return d;
}

struct Table {
  std::vector<TargetInfo> targets;
  std::vector<int> block_a, block_b;
};

// Built on first use, after every declaration: sorted by rank, menu blocks
// sorted by place.
const Table& Built() {
  static const Table table = [] {
    Declarations& d = Pending();
    d.sealed = true;
    std::vector<TargetTraits> declared = d.declared;
    std::sort(declared.begin(), declared.end(), [](const TargetTraits& a, const TargetTraits& b) { return a.rank < b.rank; });
    Table t;
    for (size_t i = 0; i < declared.size(); ++i) {
      if (i > 0 && declared[i].rank == declared[i - 1].rank) BadDeclaration("rank declared twice", declared[i].code);
      t.targets.push_back(TargetInfo{declared[i], static_cast<int>(i)});
    }
    for (MenuBlock block : {MenuBlock::A, MenuBlock::B}) {
      std::vector<int>& list = block == MenuBlock::A ? t.block_a : t.block_b;
      for (const TargetInfo& info : t.targets)
        if (info.menu_block == block) list.push_back(info.index);
      std::sort(list.begin(), list.end(),
                [&](int a, int b) { return t.targets[a].menu_place < t.targets[b].menu_place; });
      for (size_t i = 1; i < list.size(); ++i)
        if (t.targets[list[i]].menu_place == t.targets[list[i - 1]].menu_place)
          BadDeclaration("menu place declared twice", t.targets[list[i]].code);
    }
    return t;
  }();
  return table;
}

const std::array<const char*, 7> kDays = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};

}  // namespace

void DeclareTarget(const TargetTraits& traits) {
  Declarations& d = Pending();
  if (d.sealed) BadDeclaration("declared after the target table was read", traits.code);
  for (const TargetTraits& other : d.declared)
    if (SameTextI(other.code, traits.code)) BadDeclaration("code declared twice", traits.code);
  d.declared.push_back(traits);
}

int TargetCount() { return static_cast<int>(Built().targets.size()); }
const TargetInfo& Target(int index) { return Built().targets.at(static_cast<size_t>(index)); }
std::string TargetCode(int index) { return Target(index).code; }
std::string TargetName(int index) { return Target(index).name; }

int FindTargetByCode(std::string_view code) {
  for (const auto& t : Built().targets)
    if (SameTextI(t.code, code)) return t.index;
  return -1;
}

const std::vector<int>& MenuBlockTargets(MenuBlock block) {
  return block == MenuBlock::A ? Built().block_a : Built().block_b;
}

const std::array<const char*, 7>& DayNames() { return kDays; }

}  // namespace qen
