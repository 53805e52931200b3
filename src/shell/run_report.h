#pragma once
// The end of every export run as the program has it: the alert that is
// due, the outcome recorded in "Результат", the metrics file and the log
// line, each an observer of the run's end. [Notify] and [Metrics] are read
// with the settings, not after each run. Nothing here changes the outcome
// of the run or raises.
#include <memory>
#include <string>

#include "config/run_results.h"
#include "core/ini.h"

namespace qen {

class Journal;

// The observers of the settings file's [Notify] and [Metrics], in order:
// alerts (one on every failed run, one when a run succeeds after a failed
// one, one on a missed deadline, sent once the results are let go),
// results, the last delivery of targets with a DeadlineTime, metrics file
// ([Metrics] Dir), log. A settings file that cannot be read gives the
// results and the log only. journal, when given, records each run after
// the results.
std::shared_ptr<const RunObservers> ProgramRunObservers(const IniFile& settings,
                                                       const std::shared_ptr<Journal>& journal = nullptr);

}  // namespace qen
