#include "export/content_guard.h"

#include <algorithm>
#include <map>

namespace qen {
namespace {

int64_t Median(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A list may name a unit more than once: its rows together.
std::map<std::string, int64_t> ByUnit(const std::vector<UnitRows>& units) {
  std::map<std::string, int64_t> by_unit;
  for (const UnitRows& u : units) by_unit[u.unit] += u.rows;
  return by_unit;
}

}  // namespace

std::optional<std::string> GuardVerdict(int percent, int64_t rows, const std::vector<UnitRows>& units,
                                        const std::vector<PastRun>& past) {
  if (percent <= 0 || past.size() < static_cast<size_t>(kGuardLeastRuns)) return std::nullopt;
  std::vector<int64_t> totals;
  for (size_t k = 0; k < past.size() && k < static_cast<size_t>(kGuardRuns); ++k) totals.push_back(past[k].rows);
  const int64_t usual = Median(totals);
  // Compared in whole numbers: rows * 100 < usual * percent.
  if (rows * 100 < usual * percent)
    return "Выгрузка задержана: строк " + std::to_string(rows) + ", обычно " + std::to_string(usual) + " (меньше " +
           std::to_string(percent) + " %)";

  // A department list or file with rows in each of the last runs.
  std::map<std::string, std::vector<int64_t>> seen;
  for (int k = 0; k < kGuardLeastRuns; ++k)
    for (const auto& [unit, n] : ByUnit(past[static_cast<size_t>(k)].unit_rows))
      if (n > 0) seen[unit].push_back(n);
  std::map<std::string, int64_t> now = ByUnit(units);
  for (const auto& [unit, counts] : seen) {
    if (counts.size() < static_cast<size_t>(kGuardLeastRuns) || now[unit] > 0) continue;
    return "Выгрузка задержана: строк 0 в " + unit + ", обычно " + std::to_string(Median(counts));
  }
  return std::nullopt;
}

}  // namespace qen
