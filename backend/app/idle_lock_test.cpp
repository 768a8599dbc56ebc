#include "backend/app/idle_lock.h"

#include <gtest/gtest.h>

#include "backend/testsupport/manual_clock.h"

namespace nivra::app {
namespace {

using namespace std::chrono_literals;

class IdleLockTest : public ::testing::Test {
 protected:
  bool Expired(bool busy = false) {
    return idle_.Expired([&] {
      ++busyAsked_;
      return busy;
    });
  }

  std::shared_ptr<testsupport::ManualClock> clock_ = std::make_shared<testsupport::ManualClock>();
  IdleLock idle_{clock_};
  int busyAsked_ = 0;
};

TEST_F(IdleLockTest, ExpiresAtTheLimitAndNotASecondBefore) {
  idle_.Arm(10min);
  clock_->Advance(10min - 1s);
  EXPECT_FALSE(Expired());
  EXPECT_EQ(busyAsked_, 0);
  clock_->Advance(1s);
  EXPECT_TRUE(Expired());
  // Once per Arm: the lock that follows is not asked for again.
  clock_->Advance(1h);
  EXPECT_FALSE(Expired());
}

TEST_F(IdleLockTest, InputStartsTheCountAgain) {
  idle_.Arm(10min);
  clock_->Advance(9min);
  idle_.Activity();
  clock_->Advance(9min);
  EXPECT_FALSE(Expired());
  clock_->Advance(1min);
  EXPECT_TRUE(Expired());
}

TEST_F(IdleLockTest, ZeroAndDisarmedNeverExpire) {
  idle_.Arm(0min);
  clock_->Advance(24h * 365);
  EXPECT_FALSE(Expired());

  idle_.Arm(1min);
  idle_.Disarm();
  clock_->Advance(1h);
  EXPECT_FALSE(Expired());
  // Arming counts from the time of the Arm, not of the last input.
  idle_.Arm(1min);
  EXPECT_FALSE(Expired());
}

TEST_F(IdleLockTest, WaitsForVaultWorkToEndThenExpiresAtOnce) {
  idle_.Arm(10min);
  clock_->Advance(30min);
  EXPECT_FALSE(Expired(/*busy=*/true));
  EXPECT_FALSE(Expired(/*busy=*/true));
  EXPECT_EQ(busyAsked_, 2);
  EXPECT_TRUE(Expired(/*busy=*/false));

  // Input during the work counts as ever.
  idle_.Arm(10min);
  clock_->Advance(15min);
  EXPECT_FALSE(Expired(/*busy=*/true));
  idle_.Activity();
  clock_->Advance(5min);
  EXPECT_FALSE(Expired(/*busy=*/false));
}

}  // namespace
}  // namespace nivra::app
