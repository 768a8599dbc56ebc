/*
 * Exercises the replay guard through Add alone: the verdict for each nonce, what a spent budget
 * forgets, and how racing callers fare. Small budgets make eviction visible, and because Add
 * itself changes the cache, the order of the calls matters.
 */
#include "backend/platform/nonces/nonce_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace nivra::nonces {
namespace {

TEST(NonceManagerTest, AcceptsEachNonEmptyNonceOnce) {
  auto nonces = NewNonceManager();
  struct Step {
    std::string nonce;
    std::optional<Error> want;
  };
  // Each step builds on the nonces accepted before it. The last nonce is given its length
  // explicitly, so the zero byte inside it counts instead of ending it at "n".
  const std::vector<Step> steps = {
      {"", ErrEmptyNonce},
      {"n-1", std::nullopt},
      {"n-1", ErrNonceSeen},
      {"n-2", std::nullopt},
      {"N-1", std::nullopt},  // nonces compare exactly
      {"n-1", ErrNonceSeen},
      {"", ErrEmptyNonce},
      {std::string("n\0-1", 4), std::nullopt},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto added = nonces->Add(steps[i].nonce);
    if (steps[i].want) {
      ASSERT_FALSE(added) << "step " << i;
      EXPECT_EQ(added.error(), *steps[i].want) << "step " << i;
      EXPECT_EQ(added.error().Text(), steps[i].want->Text()) << "step " << i;
    } else {
      EXPECT_TRUE(added) << "step " << i;
    }
  }
}

TEST(NonceManagerTest, BudgetForgetsTheLeastRecentlySeenNonceFirst) {
  // Room for three 4-character nonces at 5 bytes each.
  auto nonces = NewNonceManager(15);
  ASSERT_TRUE(nonces->Add("aaaa"));
  ASSERT_TRUE(nonces->Add("bbbb"));
  ASSERT_TRUE(nonces->Add("cccc"));
  // A replay refreshes "aaaa", so "bbbb" is the oldest when "dddd" needs room.
  EXPECT_EQ(nonces->Add("aaaa").error(), ErrNonceSeen);
  // The three entries fill all 15 bytes, so this one evicts "bbbb" and leaves "cccc", "aaaa",
  // "dddd", oldest first.
  ASSERT_TRUE(nonces->Add("dddd"));
  // Accepted as new, which evicts "cccc". Offering "cccc" again before the two checks below would
  // push out "aaaa" and spoil them.
  EXPECT_TRUE(nonces->Add("bbbb"));
  EXPECT_EQ(nonces->Add("aaaa").error(), ErrNonceSeen);
  EXPECT_EQ(nonces->Add("dddd").error(), ErrNonceSeen);
  EXPECT_TRUE(nonces->Add("cccc"));  // pushed out by "bbbb" coming back
}

TEST(NonceManagerTest, NonceLargerThanTheBudgetIsAcceptedButNotRemembered) {
  auto nonces = NewNonceManager(10);
  ASSERT_TRUE(nonces->Add("keep"));
  const std::string huge(10, 'x');  // 11 bytes with its marker
  EXPECT_TRUE(nonces->Add(huge));
  EXPECT_TRUE(nonces->Add(huge));
  // The oversized nonce must not have cost "keep" its place, though it was offered twice.
  EXPECT_EQ(nonces->Add("keep").error(), ErrNonceSeen);
  const std::string fits(9, 'y');   // exactly 10 bytes
  EXPECT_TRUE(nonces->Add(fits));
  EXPECT_EQ(nonces->Add(fits).error(), ErrNonceSeen);
}

TEST(NonceManagerTest, ConcurrentReplaysOfOneNonceLetExactlyOneThrough) {
  auto nonces = NewNonceManager();
  constexpr int kThreads = 8;
  constexpr int kNonces = 500;
  std::atomic<int> accepted{0};
  std::vector<std::thread> peers;
  for (int t = 0; t < kThreads; ++t) {
    peers.emplace_back([&] {
      for (int n = 0; n < kNonces; ++n) {
        // All threads offer the same 500 nonces, so 4,000 attempts may yield only 500 acceptances.
        if (nonces->Add("upload-" + std::to_string(n))) ++accepted;
      }
    });
  }
  for (auto& peer : peers) peer.join();
  EXPECT_EQ(accepted.load(), kNonces);
}

}  // namespace
}  // namespace nivra::nonces
