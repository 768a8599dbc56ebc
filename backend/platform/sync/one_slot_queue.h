// A queue that holds at most one value: the reply to a request that waits for
// the user. The deciding side puts without ever blocking (a second put finds
// the slot full and reports it); the waiting side takes with a time limit,
// alone or together with other sources through WaitAny. There is one taker:
// the request that owns the queue.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "backend/platform/sync/waitable.h"

namespace nivra::platform {

template <typename T>
class OneSlotQueue final : public Waitable {
 public:
  // False, and `value` dropped, when the slot already holds a value.
  bool TryPut(T value) {
    std::lock_guard lock(mu_);
    if (slot_) return false;
    slot_.emplace(std::move(value));
    NotifyLocked();
    return true;
  }

  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    return std::exchange(slot_, std::nullopt);
  }

  // Waits up to `timeout` for a value and takes it.
  std::optional<T> Take(std::chrono::steady_clock::duration timeout) {
    if (!WaitAny({this}, timeout)) return std::nullopt;
    return TryTake();
  }

 private:
  bool ReadyLocked() const override { return slot_.has_value(); }

  std::optional<T> slot_;
};

}  // namespace nivra::platform
