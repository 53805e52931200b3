#pragma once
// What earlier runs of a target did, as the records of runs keep them: the
// guard against a suspicious file compares a run with them, the catch-up
// and the order of a night's runs read when and how long they ran.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/run_results.h"

namespace qen {

struct PastRun {
  std::chrono::system_clock::time_point started, ended;
  RunStatus status = RunStatus::kOk;
  std::string trigger;
  int64_t rows = 0;
  std::vector<UnitRows> unit_rows;
};

class RunHistory {
 public:
  virtual ~RunHistory() = default;
  // The last n runs of the target (code) newest first; only those that went
  // well when successful_only.
  virtual std::vector<PastRun> LastRuns(const std::string& code, int n, bool successful_only) = 0;
};

}  // namespace qen
