#include "backend/platform/bridge/call_dispatcher.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "backend/testsupport/no_new_threads.h"

namespace nivra::platform::bridge {
namespace {

using namespace std::chrono_literals;

// A generous bound for "this never happens": it only runs out when the
// dispatcher is broken, never on a slow machine that works.
constexpr auto kNever = 30s;

TEST(CallDispatcherTest, ASlowCallDoesNotHoldBackAFastOne) {
  CallDispatcher dispatcher;
  std::promise<void> fastDone;
  std::shared_future<void> fastDoneSeen = fastDone.get_future().share();
  std::promise<bool> slowSawFast;

  // The slow call finishes only after the fast one, started later, has
  // finished: with calls run one after another this cannot happen.
  dispatcher.Run([&] { slowSawFast.set_value(fastDoneSeen.wait_for(kNever) == std::future_status::ready); });
  dispatcher.Run([&] { fastDone.set_value(); });

  auto slow = slowSawFast.get_future();
  ASSERT_EQ(slow.wait_for(kNever + 5s), std::future_status::ready);
  EXPECT_TRUE(slow.get());
}

TEST(CallDispatcherTest, EachCallRunsOnAThreadOfItsOwn) {
  CallDispatcher dispatcher;
  std::promise<std::thread::id> first;
  std::promise<std::thread::id> second;
  // Both calls are under way at once, so a thread that ended cannot have
  // handed its id on to the other.
  std::latch bothRunning(2);
  dispatcher.Run([&] {
    bothRunning.arrive_and_wait();
    first.set_value(std::this_thread::get_id());
  });
  dispatcher.Run([&] {
    bothRunning.arrive_and_wait();
    second.set_value(std::this_thread::get_id());
  });
  const auto a = first.get_future().get();
  const auto b = second.get_future().get();
  EXPECT_NE(a, std::this_thread::get_id());
  EXPECT_NE(b, std::this_thread::get_id());
  EXPECT_NE(a, b);
}

TEST(CallDispatcherTest, DestructionWaitsForTheCallsStillRunning) {
  std::atomic<int> finished = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::thread releaser;
  {
    CallDispatcher dispatcher;
    dispatcher.Run([&] {
      started.set_value();
      released.wait();
      finished = 1;
    });
    started.get_future().wait();
    EXPECT_EQ(dispatcher.Running(), 1u);
    releaser = std::thread([&] { release.set_value(); });
  }
  EXPECT_EQ(finished.load(), 1);
  releaser.join();
}

// Out of threads, the call fails at once and is not counted: destruction
// does not wait for it.
TEST(CallDispatcherTest, ACallWithoutAThreadFailsWithoutRunning) {
  bool ran = false;
  std::optional<Status> started;
  std::size_t running = 1;
  bool isolated = testsupport::RunWithoutNewThreads([&] {
    CallDispatcher dispatcher;
    started = dispatcher.Run([&] { ran = true; });
    running = dispatcher.Running();
  });
  if (!isolated) GTEST_SKIP() << "thread creation cannot be refused here (no seccomp filter)";
  ASSERT_TRUE(started);
  ASSERT_FALSE(*started);
  EXPECT_EQ(started->error(), ErrCallNotStarted);
  EXPECT_FALSE(ran);
  EXPECT_EQ(running, 0u);
}

}  // namespace
}  // namespace nivra::platform::bridge
