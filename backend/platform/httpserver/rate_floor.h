// The minimum average rate an upload's body must keep: over any stretch of
// `window` (once the first has passed), at least `bytesPerSecond` on
// average. A sender on a slow link keeps it; one that stalls, or dribbles,
// falls below and is cut off, so that it does not hold a worker without
// end. Times are given, not read, so that tests choose them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace nivra::platform::http {

class RateFloor {
 public:
  using Clock = std::chrono::steady_clock;

  RateFloor(std::uint64_t bytesPerSecond, Clock::duration window, Clock::time_point start);

  // `bytes` more arrived at `now`.
  void Add(std::uint64_t bytes, Clock::time_point now);
  // The moment the rate falls below the floor unless more bytes arrive.
  Clock::time_point Deadline() const;

 private:
  // The bytes owed over one window.
  std::uint64_t Owed() const;

  std::uint64_t bytesPerSecond_;
  Clock::duration window_;
  Clock::time_point start_;
  std::uint64_t total_ = 0;
  // (when, bytes in all by then), a sample per slice of a window at most,
  // the oldest no older than one window before the newest.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace nivra::platform::http
