// The time source of everything that expires or refills: rate-limiter
// allowances, sessions, batches. Taken as a parameter so that tests can move
// time forward instead of sleeping.
#pragma once

#include <chrono>
#include <memory>

namespace nivra::platform {

class Clock {
 public:
  // Monotonic: a change of the wall clock neither ages nor rejuvenates
  // anything that is measured with it.
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
};

// The process-wide steady clock.
std::shared_ptr<const Clock> SystemClock();

}  // namespace nivra::platform
