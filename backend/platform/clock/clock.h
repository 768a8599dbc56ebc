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
// noexcept: the clock is made once, at the first call, and a program that
// cannot allocate that much cannot run anyway. Without a throwing path GCC 12
// at -O3 also stops taking the clocks of an options struct's moved-from
// temporary for uninitialised (a warning in every program of the package).
std::shared_ptr<const Clock> SystemClock() noexcept;

}  // namespace nivra::platform
