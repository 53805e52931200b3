#include "db/watchdog.h"

namespace qen {

void DbWatchdog::Start(int seconds, std::function<void()> abort) {
  Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  seconds_ = seconds;
  abort_ = std::move(abort);
  depth_ = 0;
  fired_ = false;
  stopping_ = false;
  progress_ = Clock::now();
  thread_ = std::thread([this] { Watch(); });
}

void DbWatchdog::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DbWatchdog::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++depth_;
  progress_ = Clock::now();
}

void DbWatchdog::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (depth_ > 0) --depth_;
  progress_ = Clock::now();
}

bool DbWatchdog::Fired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}

void DbWatchdog::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const auto deadline = progress_ + std::chrono::seconds(seconds_);
    if (depth_ > 0 && !fired_ && Clock::now() >= deadline) {
      fired_ = true;
      // Under the lock: the call that waits cannot return and let the
      // connection be freed while it is being ended.
      if (abort_) abort_();
      continue;
    }
    // Wakes at the deadline, or every second while no call is under way.
    if (depth_ > 0 && !fired_) wake_.wait_until(lock, deadline);
    else wake_.wait_for(lock, std::chrono::seconds(1));
  }
}

}  // namespace qen
