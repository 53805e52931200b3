#pragma once
// The metrics file for monitoring: Prometheus text exposition format, read by
// the node exporter's textfile collector. One file per installation holds
// every target that ran; each run replaces its own target's values and keeps
// the others' (read back from the file itself, which is the only state).
#include <cstdint>
#include <string>

#include "shell/run_report.h"

namespace qen {

// <dir>/qenexport<suffix>.prom
std::string MetricsFileName(const std::string& dir, const std::string& exe_suffix);

// The metrics text with this run's values put in; previous is the file's
// text so far (empty when there is none). The last success of a failed
// run's target is kept from the previous text (0 when unknown).
std::string UpdateMetricsText(const std::string& previous, const RunFacts& facts);

// Writes the file under a temporary name in dir and renames it; raises
// Error with the system's reason.
void WriteMetricsFile(const std::string& dir, const std::string& exe_suffix, const RunFacts& facts);

// Target t missed its deadline: its lateness gauge is 1 until a run of it
// succeeds; the other values stay.
std::string UpdateLateMetricsText(const std::string& previous, int t);
void WriteLateMetric(const std::string& dir, const std::string& exe_suffix, int t);

}  // namespace qen
