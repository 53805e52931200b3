#include "shell/service_status.h"

#include <atomic>
#include <chrono>
#include <string>

#include "core/datetime.h"
#include "core/format.h"
#include "core/progress.h"
#include "platform/service_manager.h"

namespace qen::service {
namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds of the steady clock at the last ping (0: none yet).
std::atomic<int64_t> last_ping{0};

// Pings at a quarter of systemd's interval: two missed ticks of a busy
// moment are no reason for a restart.
void PingIfDue() {
  static const uint64_t interval_usec = platform::WatchdogIntervalUsec();
  if (interval_usec == 0) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  const int64_t due = last_ping.load(std::memory_order_relaxed) + static_cast<int64_t>(interval_usec) * 1000 / 4;
  if (now < due) return;
  last_ping.store(now, std::memory_order_relaxed);
  platform::NotifyServiceManager("WATCHDOG=1");
}

void OnProgress(ProgressEvent event, const std::string& target) {
  if (event == ProgressEvent::Begin)
    platform::NotifyServiceManager("STATUS=Выгрузка: " + target);
  else if (event == ProgressEvent::End)
    platform::NotifyServiceManager("STATUS=Последняя выгрузка: " + target + ", окончена в " +
                                   FormatDateTime("hh:nn:ss", DateTime::Now()));
  PingIfDue();
}

}  // namespace

void Ready() {
  platform::NotifyServiceManager("READY=1\nSTATUS=Ожидание выгрузок по расписанию");
  PingIfDue();
  RunProgress::SetObserver(OnProgress);
}

void Alive() { PingIfDue(); }

void Stopping() { platform::NotifyServiceManager("STOPPING=1\nSTATUS=Завершение работы"); }

}  // namespace qen::service
