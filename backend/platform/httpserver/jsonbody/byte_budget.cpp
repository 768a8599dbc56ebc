/*
 * Counts bytes in use under one mutex and lets a step wait on a condition variable until its
 * amount fits or its hold's deadline passes. Open fixes that deadline once, Grow passes it to
 * Take, and Shrink, the destructor and move assignment return bytes through Give. Holds keep a
 * plain pointer, so the budget must outlive them.
 */
#include "backend/platform/httpserver/jsonbody/byte_budget.h"

#include <algorithm>
#include <utility>

namespace nivra::jsonbody {

ByteBudget::ByteBudget(std::size_t capacity, std::chrono::steady_clock::duration maxWait)
    : capacity_(capacity), maxWait_(maxWait) {}

ByteBudget::Hold ByteBudget::Open() { return Hold(this, std::chrono::steady_clock::now() + maxWait_); }

std::size_t ByteBudget::InUse() const {
  std::lock_guard lock(mu_);
  return used_;
}

std::size_t ByteBudget::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

bool ByteBudget::Take(std::size_t bytes, std::chrono::steady_clock::time_point deadline) {
  if (bytes > capacity_) return false;
  std::unique_lock lock(mu_);
  // used_ never exceeds capacity_, so subtracting cannot wrap, whereas used_ + bytes might.
  auto fits = [&] { return capacity_ - used_ >= bytes; };
  if (!fits()) {
    ++waiting_;
    bool granted = freed_.wait_until(lock, deadline, fits);
    --waiting_;
    if (!granted) return false;
  }
  used_ += bytes;
  return true;
}

void ByteBudget::Give(std::size_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard lock(mu_);
    used_ -= bytes;
  }
  // Waiters ask for different amounts: each checks whether its own fits now.
  freed_.notify_all();
}

ByteBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      deadline_(other.deadline_) {}

ByteBudget::Hold& ByteBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->Give(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    deadline_ = other.deadline_;
  }
  return *this;
}

ByteBudget::Hold::~Hold() {
  if (budget_) budget_->Give(bytes_);
}

bool ByteBudget::Hold::Grow(std::size_t bytes) {
  if (!budget_) return false;
  // A hold's own bytes are not freed while it waits: with 60 of 100 held, asking for 41 could
  // never succeed.
  if (bytes > budget_->capacity_ - std::min(bytes_, budget_->capacity_)) return false;
  if (!budget_->Take(bytes, deadline_)) return false;
  bytes_ += bytes;
  return true;
}

void ByteBudget::Hold::Shrink(std::size_t bytes) {
  if (!budget_) return;
  bytes = std::min(bytes, bytes_);
  bytes_ -= bytes;
  budget_->Give(bytes);
}

}  // namespace nivra::jsonbody
