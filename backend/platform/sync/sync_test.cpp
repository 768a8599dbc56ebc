#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "backend/platform/sync/one_slot_queue.h"
#include "backend/platform/sync/stop_signal.h"

namespace nivra::platform {
namespace {

using namespace std::chrono_literals;

// Long enough never to run out on a loaded machine; a lost wake-up would
// show as a wait that runs all the way to it and returns nothing.
constexpr auto kPatience = 30s;

TEST(OneSlotQueueTest, SecondPutIsRefusedAndKeepsTheFirstValue) {
  OneSlotQueue<std::string> queue;
  EXPECT_TRUE(queue.TryPut("accepted"));
  EXPECT_FALSE(queue.TryPut("rejected"));
  EXPECT_EQ(queue.TryTake(), "accepted");
  EXPECT_EQ(queue.TryTake(), std::nullopt);
  // Taking frees the slot for the next reply.
  EXPECT_TRUE(queue.TryPut("again"));
  EXPECT_EQ(queue.Take(0s), "again");
}

TEST(OneSlotQueueTest, TakeOnAnEmptyQueueGivesNothingAfterItsTimeout) {
  OneSlotQueue<int> queue;
  EXPECT_EQ(queue.Take(0s), std::nullopt);
  EXPECT_EQ(queue.Take(5ms), std::nullopt);
}

TEST(OneSlotQueueTest, ValuePutFromAnotherThreadReachesTheWaiter) {
  // Many rounds so that the put lands before, during and after the waiter's
  // look-then-sleep in different rounds.
  for (int round = 0; round < 2000; ++round) {
    OneSlotQueue<int> queue;
    std::thread putter([&] { EXPECT_TRUE(queue.TryPut(round)); });
    auto got = queue.Take(kPatience);
    putter.join();
    ASSERT_EQ(got, round);
  }
}

TEST(WaitAnyTest, ReportsTheFirstReadySourceInTheGivenOrder) {
  struct Case {
    const char* name;
    bool response, error, done;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"nothing ready", false, false, false, std::nullopt},
      {"response only", true, false, false, 0},
      {"error only", false, true, false, 1},
      {"stop only", false, false, true, 2},
      {"error and stop", false, true, true, 1},
      {"all three", true, true, true, 0},
  };
  for (const auto& c : cases) {
    OneSlotQueue<int> r;
    OneSlotQueue<std::string> e;
    StopSignal d;
    if (c.response) r.TryPut(1);
    if (c.error) e.TryPut("rejected");
    if (c.done) d.Fire();
    EXPECT_EQ(WaitAny({&r, &e, &d}, 1ms), c.want) << c.name;
    // Looking does not take anything.
    EXPECT_EQ(r.TryTake().has_value(), c.response) << c.name;
  }
}

TEST(WaitAnyTest, StopFiredElsewhereEndsAWaitOnReplyQueues) {
  for (int round = 0; round < 500; ++round) {
    OneSlotQueue<int> response;
    OneSlotQueue<std::string> error;
    StopSignal done;
    std::thread stopper([&] { done.Fire(); });
    auto got = WaitAny({&response, &error, &done}, kPatience);
    stopper.join();
    ASSERT_EQ(got, 2u);
  }
}

TEST(WaitAnyTest, SourcesOutliveOnlyTheWaitAndCanBeWatchedAgain) {
  // A source left holding a finished wait's watcher would notify freed memory
  // (caught by the sanitizer build) or grow without end.
  OneSlotQueue<int> queue;
  StopSignal stop;
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(WaitAny({&queue, &stop}, 100us), std::nullopt);
  }
  std::thread putter([&] { queue.TryPut(7); });
  EXPECT_EQ(WaitAny({&stop, &queue}, kPatience), 1u);
  putter.join();
}

TEST(StopSignalTest, OneFireWakesEveryWaiterAndLaterWaitersToo) {
  StopSignal done;
  EXPECT_FALSE(done.WaitFor(1ms));
  constexpr int kWaiters = 8;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (done.WaitFor(kPatience)) ++woken;
    });
  }
  done.Fire();
  done.Fire();  // a second firing is harmless
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), kWaiters);
  EXPECT_TRUE(done.Fired());
  EXPECT_TRUE(done.WaitFor(0s));
}

}  // namespace
}  // namespace nivra::platform
