#pragma once
// Two targets in the table for the harnesses that read per-target data
// back (the program's own come with the exporters, which they do not link).
#include "config/targets.h"

namespace qen::fuzz {

inline const bool kTargetsDeclared = [] {
  static const TargetRecord am({.rank = 1, .code = "AM", .name = "Аптека", .menu_place = 1}, nullptr);
  static const TargetRecord s009({.rank = 2, .code = "S009", .name = "S009", .menu_place = 2}, nullptr);
  DeclareTarget(am);
  DeclareTarget(s009);
  return true;
}();

}  // namespace qen::fuzz
