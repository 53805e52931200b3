#pragma once
// The schedule timer: about once a second it compares the current minute
// with every target's run-time list and runs, one after another, the
// targets whose list names that minute. Each served minute is recorded in
// the run results, so a restart within the minute does not serve it again.
// The tick also catches up runs missed while the program was not running
// or the computer slept, and warns of targets late for their deadline.
// With [PARAM] ПОТОКОВ_ВЫГРУЗКИ above 1 the minute's targets run several at
// a time.
#include <chrono>
#include <functional>
#include <string>

#include "core/datetime.h"
#include "shell/catch_up.h"
#include "shell/deadline.h"

namespace qen {

class TMainForm;

// Whether a stored run-time list (",08:00,13:30,#Пн,Ср,Пт,") names the
// minute time_text ("hh:mm") on day_of_week (1 = Sunday .. 7 = Saturday).
// Times match only as written between commas; day names match in their
// letter case.
bool IsScheduledNow(const std::string& time_text, const std::string& run_time, int day_of_week);

class TScheduler {
 public:
  static constexpr int kIntervalMs = 1000;
  using Clock = std::function<DateTime()>;
  // The clock that a suspend and a setting of the time do not move.
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  explicit TScheduler(TMainForm& form, Clock now = &DateTime::Now,
                      SteadyClock steady = [] { return std::chrono::steady_clock::now(); });

  // One tick (the timer's handler).
  void Tick();
  // Asked between two targets of a tick: true ends the tick early (the
  // program is being stopped).
  std::function<bool()> stop_requested;
  // How a scheduled target is run; the form's RunExport unless replaced.
  std::function<void(int target)> run_export;

 private:
  void TickTogether(const std::string& time_text, int day_of_week);

  TMainForm& form_;
  Clock now_;
  SteadyClock steady_;
  CatchUp catch_up_;
  DeadlineWatch deadlines_;
};

}  // namespace qen
