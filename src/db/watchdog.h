#pragma once
// The watchdog of a database connection: while a call to the database is
// under way, it watches that some call returns (or a row arrives) at least
// every StallTimeout seconds; when none does, it ends the connection from
// its own thread, so that the stuck call fails instead of waiting forever.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qen {

class DbWatchdog {
 public:
  DbWatchdog() = default;
  ~DbWatchdog() { Stop(); }
  DbWatchdog(const DbWatchdog&) = delete;
  DbWatchdog& operator=(const DbWatchdog&) = delete;

  // Starts watching; abort runs once, on the watchdog's thread, when a call
  // has made no progress for seconds. Forgets an earlier stall.
  void Start(int seconds, std::function<void()> abort);
  // Stops the thread; an abort under way is finished first.
  void Stop();

  // Around every call to the database (calls may nest).
  void Enter();
  void Leave();
  // Whether the watchdog has ended the connection since Start.
  bool Fired() const;
  int seconds() const { return seconds_; }

 private:
  void Watch();

  using Clock = std::chrono::steady_clock;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  std::function<void()> abort_;
  int seconds_ = 0;
  int depth_ = 0;
  Clock::time_point progress_{};
  bool fired_ = false;
  bool stopping_ = false;
};

// Marks one database call for the watchdog (nothing when there is none).
class DbCallScope {
 public:
  explicit DbCallScope(DbWatchdog* dog) : dog_(dog) {
    if (dog_) dog_->Enter();
  }
  ~DbCallScope() {
    if (dog_) dog_->Leave();
  }
  DbCallScope(const DbCallScope&) = delete;
  DbCallScope& operator=(const DbCallScope&) = delete;

 private:
  DbWatchdog* dog_;
};

}  // namespace qen
