#pragma once
// The content guard: a run whose rows fell far below what the target's
// last successful runs had, or in which a department list or file that
// always had rows has none, is held back instead of delivered.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/run_history.h"

namespace qen {

// Successful runs the guard compares with (the median of their rows), and
// the runs in each of which a department list must have had rows to be
// missed.
inline constexpr int kGuardRuns = 5;
inline constexpr int kGuardLeastRuns = 3;

// The result text when the run is to be held, or nothing. past: the
// target's last successful runs, newest first; with fewer than
// kGuardLeastRuns the run goes out.
std::optional<std::string> GuardVerdict(int percent, int64_t rows, const std::vector<UnitRows>& units,
                                        const std::vector<PastRun>& past);

}  // namespace qen
