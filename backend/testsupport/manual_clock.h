// A clock for tests that stands still until the test moves it.
#pragma once

#include <atomic>
#include <chrono>

#include "backend/platform/clock/clock.h"

namespace nivra::testsupport {

class ManualClock final : public platform::Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;

  TimePoint Now() const override { return TimePoint(Duration(ticks_.load())); }

  void Advance(Duration by) { ticks_ += by.count(); }

 private:
  // Far from zero, so that code subtracting durations from Now() stays in range.
  std::atomic<Duration::rep> ticks_{Duration(std::chrono::hours(24 * 365)).count()};
};

}  // namespace nivra::testsupport
