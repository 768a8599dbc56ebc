// A token bucket per client identity: each identity starts with a full
// allowance of `burst` requests, one request comes back every `refillEvery`
// up to `burst`, and an identity's record is forgotten `memory` after it was
// made, so its next request starts again with a full allowance. The server
// keeps one limiter across its stops and starts, so that a restart does not
// hand a client a fresh allowance.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "backend/platform/clock/clock.h"

namespace nivra::platform {

struct RateLimitSettings {
  std::int64_t burst = 1000;
  Clock::TimePoint::duration refillEvery = std::chrono::seconds(30);
  Clock::TimePoint::duration memory = std::chrono::hours(24);
};

class ClientRateLimiter {
 public:
  explicit ClientRateLimiter(RateLimitSettings settings = {},
                             std::shared_ptr<const Clock> clock = SystemClock());
  ClientRateLimiter(const ClientRateLimiter&) = delete;
  ClientRateLimiter& operator=(const ClientRateLimiter&) = delete;

  // Takes one request from `client`'s allowance; false when none is left.
  bool Allow(std::string_view client);

  // The identities currently remembered.
  std::size_t TrackedClients() const;

 private:
  struct Bucket {
    Clock::TimePoint createdAt;
    Clock::TimePoint refilledAt;
    std::int64_t tokens;
  };

  Bucket& BucketLocked(std::string_view client, Clock::TimePoint now);
  void RefillLocked(Bucket& bucket, Clock::TimePoint now) const;
  void ForgetExpiredLocked(Clock::TimePoint now);

  const RateLimitSettings settings_;
  const std::shared_ptr<const Clock> clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::TimePoint nextSweep_;
};

}  // namespace nivra::platform
