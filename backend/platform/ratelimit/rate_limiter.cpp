#include "backend/platform/ratelimit/rate_limiter.h"

#include <algorithm>

namespace nivra::platform {
namespace {

// How often forgotten identities are actually removed. Expiry itself is
// exact: a record past its memory time is replaced when it is next used,
// whether or not a sweep has run since.
constexpr Clock::TimePoint::duration kSweepEvery = std::chrono::minutes(1);

}  // namespace

ClientRateLimiter::ClientRateLimiter(RateLimitSettings settings, std::shared_ptr<const Clock> clock)
    : settings_(settings), clock_(std::move(clock)), nextSweep_(clock_->Now() + kSweepEvery) {}

bool ClientRateLimiter::Allow(std::string_view client) {
  const auto now = clock_->Now();
  std::lock_guard lock(mu_);
  if (now >= nextSweep_) ForgetExpiredLocked(now);
  Bucket& bucket = BucketLocked(client, now);
  RefillLocked(bucket, now);
  if (bucket.tokens <= 0) return false;
  --bucket.tokens;
  return true;
}

std::size_t ClientRateLimiter::TrackedClients() const {
  std::lock_guard lock(mu_);
  return buckets_.size();
}

ClientRateLimiter::Bucket& ClientRateLimiter::BucketLocked(std::string_view client,
                                                           Clock::TimePoint now) {
  const Bucket fresh{now, now, settings_.burst};
  auto found = buckets_.find(std::string(client));
  if (found == buckets_.end()) return buckets_.emplace(std::string(client), fresh).first->second;
  if (now - found->second.createdAt >= settings_.memory) found->second = fresh;
  return found->second;
}

void ClientRateLimiter::RefillLocked(Bucket& bucket, Clock::TimePoint now) const {
  // A full bucket earns nothing while it waits: the next request back only
  // starts to accrue once one has been taken.
  if (bucket.tokens >= settings_.burst) {
    bucket.refilledAt = now;
    return;
  }
  if (settings_.refillEvery <= settings_.refillEvery.zero()) return;  // an allowance that never comes back
  const auto earned = (now - bucket.refilledAt) / settings_.refillEvery;
  if (earned <= 0) return;
  if (bucket.tokens + earned >= settings_.burst) {
    // Full again: the part of a period already waited is not carried over.
    bucket.tokens = settings_.burst;
    bucket.refilledAt = now;
    return;
  }
  bucket.tokens += earned;
  bucket.refilledAt += earned * settings_.refillEvery;
}

void ClientRateLimiter::ForgetExpiredLocked(Clock::TimePoint now) {
  std::erase_if(buckets_, [&](const auto& entry) { return now - entry.second.createdAt >= settings_.memory; });
  nextSweep_ = now + kSweepEvery;
}

}  // namespace nivra::platform
