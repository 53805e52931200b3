#pragma once
// Two targets in the table for the harnesses that read per-target data
// back (the program's own come with the exporters, which they do not link).
#include "config/targets.h"

namespace qen::fuzz {

inline const bool kTargetsDeclared = [] {
  DeclareTarget({.rank = 1, .code = "AM", .name = "Аптека", .action_caption = "AM", .menu_place = 1});
  DeclareTarget({.rank = 2, .code = "S009", .name = "S009", .action_caption = "S009", .menu_place = 2});
  return true;
}();

}  // namespace qen::fuzz
