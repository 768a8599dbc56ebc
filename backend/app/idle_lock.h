// The idle lock's count: how long the window has gone without input, against
// the limit the user chose. It only counts; the facade asks it, once a tick,
// whether the time has come, and does the locking itself.
//
// A limit that has passed while vault work runs (an upload, an export, a
// deletion) is not answered until the work has ended, and then at once when
// no input came meanwhile: a lock in the middle would cut the work off.
//
// Thread-safe: input arrives on the page's call threads, ticks on the
// facade's own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "backend/platform/clock/clock.h"

namespace nivra::app {

class IdleLock {
 public:
  using Duration = std::chrono::steady_clock::duration;

  explicit IdleLock(std::shared_ptr<const platform::Clock> clock) : clock_(std::move(clock)) {}

  // Starts counting from now towards `limit`; zero never expires.
  void Arm(Duration limit);
  // Stops counting until the next Arm.
  void Disarm();
  // Input in the window: the count starts again from now.
  void Activity();
  // Whether the limit has passed without input and `busy` answers false; an
  // answer of true disarms the count, so it is given once per Arm. `busy` is
  // asked only once the limit has passed.
  bool Expired(const std::function<bool()>& busy);

 private:
  const std::shared_ptr<const platform::Clock> clock_;
  std::mutex mu_;
  bool armed_ = false;
  Duration limit_{};
  platform::Clock::TimePoint lastActivity_{};
};

}  // namespace nivra::app
