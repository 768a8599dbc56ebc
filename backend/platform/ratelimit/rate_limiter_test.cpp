#include "backend/platform/ratelimit/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "backend/testsupport/manual_clock.h"

namespace nivra::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::ManualClock;

int AllowedOf(ClientRateLimiter& limiter, std::string_view client, int attempts) {
  int allowed = 0;
  for (int i = 0; i < attempts; ++i) allowed += limiter.Allow(client) ? 1 : 0;
  return allowed;
}

class RateLimiterTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(RateLimiterTest, DefaultsAllowABurstOf1000ThenOneRequestPer30Seconds) {
  ClientRateLimiter limiter({}, clock_);
  EXPECT_EQ(AllowedOf(limiter, "192.168.1.7", 1000), 1000);
  EXPECT_FALSE(limiter.Allow("192.168.1.7"));

  clock_->Advance(30s - 1ns);
  EXPECT_FALSE(limiter.Allow("192.168.1.7"));
  clock_->Advance(1ns);
  EXPECT_TRUE(limiter.Allow("192.168.1.7"));
  EXPECT_FALSE(limiter.Allow("192.168.1.7"));

  // Time earns back whole requests only, and never more than the burst.
  clock_->Advance(95s);
  EXPECT_EQ(AllowedOf(limiter, "192.168.1.7", 10), 3);
  clock_->Advance(12h);
  EXPECT_EQ(AllowedOf(limiter, "192.168.1.7", 1001), 1000);
}

TEST_F(RateLimiterTest, EachIdentityHasItsOwnAllowance) {
  ClientRateLimiter limiter({.burst = 2}, clock_);
  EXPECT_EQ(AllowedOf(limiter, "10.0.0.1", 5), 2);
  EXPECT_EQ(AllowedOf(limiter, "10.0.0.2", 5), 2);
  EXPECT_EQ(AllowedOf(limiter, "[fe80::1]", 5), 2);
  EXPECT_EQ(limiter.TrackedClients(), 3u);
}

TEST_F(RateLimiterTest, IdleTimeEarnsNoMoreThanTheBurst) {
  ClientRateLimiter limiter({.burst = 2, .refillEvery = 30s}, clock_);
  EXPECT_TRUE(limiter.Allow("a"));
  clock_->Advance(10min + 29s);  // twenty requests' worth of waiting, and most of another
  EXPECT_EQ(AllowedOf(limiter, "a", 5), 2);
  clock_->Advance(29s);
  EXPECT_FALSE(limiter.Allow("a"));
  clock_->Advance(1s);
  EXPECT_TRUE(limiter.Allow("a"));
}

TEST_F(RateLimiterTest, RecordIsForgottenItsMemoryTimeAfterItWasMade) {
  // A refill slower than the memory time tells a forgotten record (full
  // again) from a refilled one (partly full).
  ClientRateLimiter limiter({.burst = 3, .refillEvery = 10h, .memory = 24h}, clock_);
  EXPECT_EQ(AllowedOf(limiter, "a", 3), 3);
  clock_->Advance(12h);
  EXPECT_EQ(AllowedOf(limiter, "b", 1), 1);
  clock_->Advance(11h);  // "a" is 23 hours old and earned two requests back
  EXPECT_EQ(AllowedOf(limiter, "a", 3), 2);
  clock_->Advance(1h);   // 24 hours: a new, full allowance
  EXPECT_EQ(AllowedOf(limiter, "a", 4), 3);

  // Records past their time are also removed, not only renewed on use.
  clock_->Advance(25h);
  EXPECT_TRUE(limiter.Allow("c"));
  EXPECT_EQ(limiter.TrackedClients(), 1u);
}

TEST_F(RateLimiterTest, ConcurrentRequestsNeverSpendMoreThanTheAllowance) {
  ClientRateLimiter limiter({}, clock_);
  std::atomic<int> allowed{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] { allowed += AllowedOf(limiter, "127.0.0.1", 200); });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(allowed.load(), 1000);
}

}  // namespace
}  // namespace nivra::platform
