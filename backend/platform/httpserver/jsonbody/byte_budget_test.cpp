/*
 * Exercises the budget's accounting, its waiting and its deadline. Budgets with no wait make a
 * refusal immediate, while those with an hour would visibly hang if a step waited wrongly. InUse,
 * Waiting and Size show that refused and ended steps leave nothing behind.
 */
#include "backend/platform/httpserver/jsonbody/byte_budget.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace nivra::jsonbody {
namespace {

using namespace std::chrono_literals;

TEST(ByteBudget, HoldsTakeBytesInStepsAndGiveThemAllBack) {
  ByteBudget budget(100, 0s);
  {
    auto first = budget.Open();
    ASSERT_TRUE(first.Grow(40));
    ASSERT_TRUE(first.Grow(20));
    auto second = budget.Open();
    EXPECT_FALSE(second.Grow(41));  // 40 left, and no wait allowed
    EXPECT_TRUE(second.Grow(40));
    EXPECT_EQ(budget.InUse(), 100u);
    first.Shrink(50);
    EXPECT_EQ(first.Size(), 10u);
    EXPECT_EQ(budget.InUse(), 50u);
    auto moved = std::move(second);
    EXPECT_EQ(budget.InUse(), 50u);
  }
  EXPECT_EQ(budget.InUse(), 0u);
  // More than the whole budget never comes, so it is not waited for.
  ByteBudget patient(100, 1h);
  auto hold = patient.Open();
  EXPECT_FALSE(hold.Grow(101));
  ASSERT_TRUE(hold.Grow(100));
  EXPECT_FALSE(hold.Grow(1'000'000));
  EXPECT_EQ(patient.Waiting(), 0u);
}

TEST(ByteBudget, AWaitingStepGoesOnWhenBytesAreGivenBack) {
  ByteBudget budget(100, 1h);
  auto full = budget.Open();
  ASSERT_TRUE(full.Grow(100));
  auto waiter = std::async(std::launch::async, [&] {
    auto hold = budget.Open();
    return hold.Grow(30);
  });
  while (budget.Waiting() == 0) std::this_thread::yield();
  full.Shrink(30);
  EXPECT_TRUE(waiter.get());
  // The waiter's hold ended with its lambda, so only the 70 bytes of `full` remain.
  EXPECT_EQ(budget.InUse(), 70u);
}

TEST(ByteBudget, TheStepsOfOneHoldWaitNoLongerThanTheBudgetsWaitInAll) {
  ByteBudget budget(100, 50ms);
  auto full = budget.Open();
  ASSERT_TRUE(full.Grow(100));
  auto hold = budget.Open();
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(hold.Grow(1));
  // The deadline has already passed, so this step is refused without another 50 ms.
  EXPECT_FALSE(hold.Grow(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_EQ(budget.Waiting(), 0u);
  EXPECT_EQ(hold.Size(), 0u);
}

}  // namespace
}  // namespace nivra::jsonbody
