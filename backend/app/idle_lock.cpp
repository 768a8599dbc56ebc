/*
 * Keeps the limit and the time of the last input under one mutex, and compares them with the clock
 * only when Expired is called.
 */
#include "backend/app/idle_lock.h"

namespace nivra::app {

void IdleLock::Arm(Duration limit) {
  std::lock_guard lock(mu_);
  armed_ = limit > Duration::zero();
  limit_ = limit;
  lastActivity_ = clock_->Now();
}

void IdleLock::Disarm() {
  std::lock_guard lock(mu_);
  armed_ = false;
}

void IdleLock::Activity() {
  std::lock_guard lock(mu_);
  lastActivity_ = clock_->Now();
}

bool IdleLock::Expired(const std::function<bool()>& busy) {
  std::lock_guard lock(mu_);
  if (!armed_ || clock_->Now() - lastActivity_ < limit_) return false;
  // Runs with `mu_` held, so `busy` must not call back into this object.
  if (busy()) return false;
  armed_ = false;
  return true;
}

}  // namespace nivra::app
