// A one-time broadcast: firing wakes every task waiting on it, now or later,
// and firing again changes nothing. An owner that needs a signal for later
// waiters after a firing makes a new one, so that those who saw the old one
// fire are not confused with those who wait on the new one.
#pragma once

#include <chrono>

#include "backend/platform/sync/waitable.h"

namespace nivra::platform {

class StopSignal final : public Waitable {
 public:
  void Fire() {
    std::lock_guard lock(mu_);
    if (fired_) return;
    fired_ = true;
    NotifyLocked();
  }

  bool Fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

  // True when the signal fired within `timeout` (or before the call).
  bool WaitFor(std::chrono::steady_clock::duration timeout) const {
    return WaitAny({this}, timeout).has_value();
  }

 private:
  bool ReadyLocked() const override { return fired_; }

  bool fired_ = false;
};

}  // namespace nivra::platform
