// The upload floor on a clock the test sets: which senders it cuts off and
// when.
#include "backend/platform/httpserver/rate_floor.h"

#include <gtest/gtest.h>

#include <vector>

namespace nivra::platform::http {
namespace {

using namespace std::chrono_literals;
using Clock = RateFloor::Clock;

TEST(RateFloor, CutsOffOnlyASenderWhoseLastWindowBroughtTooLittle) {
  // 1,000 bytes a second over 10 s: 10,000 bytes owed by any window.
  struct Arrival {
    Clock::duration at;
    std::uint64_t bytes;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    // The moment after the last arrival when the sender is cut off.
    Clock::duration deadline;
  };
  const Case cases[] = {
      {"nothing at all: one window from the start", {}, 10s},
      {"a little, then a stall: still one window from the start", {{1s, 500}}, 10s},
      {"a window's worth at once, then a stall: a window after it", {{2s, 10'000}}, 12s},
      {"steady at the floor: cut a window after the bytes the last window still needs",
       {{1s, 1'000}, {2s, 1'000}, {3s, 1'000}, {4s, 1'000}, {5s, 1'000}, {6s, 1'000}, {7s, 1'000}, {8s, 1'000},
        {9s, 1'000}, {10s, 1'000}, {11s, 1'000}},
       12s},
      {"fast early, then a long stall: the early bytes age out", {{1s, 1'000'000}, {60s, 1}}, 11s},
      {"fast for a while: a window after the last bytes it needs", {{1s, 50'000}, {20s, 50'000}}, 30s},
  };
  const Clock::time_point start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateFloor floor(1'000, 10s, start);
    for (const Arrival& arrival : c.arrivals) floor.Add(arrival.bytes, start + arrival.at);
    EXPECT_EQ(floor.Deadline() - start, c.deadline);
  }
}

TEST(RateFloor, AFastUploadKeepsFewSamplesAndStaysAhead) {
  RateFloor floor(1'000, 10s, Clock::time_point{});
  Clock::time_point now{};
  // A million reads of 100 bytes, 100 µs apart: 100 s at 1 MB/s.
  for (int i = 0; i < 1'000'000; ++i) {
    now += 100us;
    floor.Add(100, now);
    if (i % 100'000 == 0) {
      ASSERT_GT(floor.Deadline(), now + 9s);
    }
  }
  EXPECT_GT(floor.Deadline(), now + 9s);
  EXPECT_LE(floor.Deadline(), now + 10s);
}

TEST(RateFloor, AZeroRateNeverCutsOff) {
  RateFloor floor(0, 10s, Clock::time_point{});
  EXPECT_EQ(floor.Deadline(), Clock::time_point::max());
}

}  // namespace
}  // namespace nivra::platform::http
