/*
 * Hands out one shared clock that reads std::chrono::steady_clock; it is built on the first call
 * and callers share ownership.
 */
#include "backend/platform/clock/clock.h"

namespace nivra::platform {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<const Clock> SystemClock() noexcept {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

}  // namespace nivra::platform
