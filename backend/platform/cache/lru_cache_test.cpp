/*
 * Checks the cache by small cases whose byte counts can be followed by hand, then by 20000 random
 * steps against a plain reference, then by threads racing to insert the same keys. Order of use
 * cannot be read directly, so it is shown by which key is gone after an eviction. Each Get in a
 * check is itself a use and reorders the entries.
 */
#include "backend/platform/cache/lru_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace nivra::platform {
namespace {

using Insert = LruCache::Insert;

TEST(LruCacheTest, EvictsLeastRecentlyUsedUntilTheNewEntryFits) {
  LruCache cache(12);
  ASSERT_TRUE(cache.Put("a", "12345"));  // 6 bytes
  ASSERT_TRUE(cache.Put("b", "12345"));  // 6 bytes: budget full
  EXPECT_EQ(cache.UsedBytes(), 12u);
  ASSERT_TRUE(cache.Get("a"));           // "b" is now the least recently used

  // Costs 2 on top of 12, so "b" goes: 12 - 6 + 2 = 8.
  ASSERT_TRUE(cache.Put("c", "1"));
  EXPECT_EQ(cache.Get("b"), std::nullopt);
  EXPECT_EQ(cache.UsedBytes(), 8u);

  // Needs 10 bytes: only "a" (least recent after "c" went in) has to go.
  ASSERT_TRUE(cache.Put("dddd", "123456"));
  EXPECT_EQ(cache.Get("a"), std::nullopt);
  EXPECT_EQ(cache.Get("c"), "1");
  EXPECT_EQ(cache.Get("dddd"), "123456");
  EXPECT_EQ(cache.Len(), 2u);
  // "c" costs 2 and "dddd" costs 10, which is the budget exactly.
  EXPECT_EQ(cache.UsedBytes(), 12u);
}

TEST(LruCacheTest, EntryOfExactlyTheBudgetFitsAndOneByteMoreDoesNot) {
  LruCache cache(8);
  ASSERT_TRUE(cache.Put("x", "1"));
  // Nine key bytes and an empty value cost 9 against a budget of 8.
  EXPECT_EQ(cache.InsertIfAbsent("123456789", ""), Insert::kTooLarge);
  // A refused entry evicts nothing.
  EXPECT_EQ(cache.Get("x"), "1");
  // Seven bytes and one make 8, so the entry fits only once "x" is evicted.
  EXPECT_EQ(cache.InsertIfAbsent("1234567", "#"), Insert::kStored);
  EXPECT_EQ(cache.Get("x"), std::nullopt);
  EXPECT_EQ(cache.UsedBytes(), 8u);
}

TEST(LruCacheTest, FindingAPresentKeyRefreshesItWithoutChangingIt) {
  LruCache cache(4);
  ASSERT_EQ(cache.InsertIfAbsent("a", "1"), Insert::kStored);
  ASSERT_EQ(cache.InsertIfAbsent("b", "1"), Insert::kStored);
  // Each entry costs 2 and the budget of 4 is full. This refresh leaves "b" the oldest, so "c"
  // evicts "b" and not "a".
  EXPECT_EQ(cache.InsertIfAbsent("a", "other"), Insert::kPresent);
  EXPECT_EQ(cache.InsertIfAbsent("c", "1"), Insert::kStored);
  EXPECT_EQ(cache.Get("a"), "1");
  EXPECT_EQ(cache.Get("b"), std::nullopt);
}

TEST(LruCacheTest, ReplacingAndRemovingGiveTheirBytesBack) {
  LruCache cache(10);
  ASSERT_TRUE(cache.Put("k", "123456789"));
  // The first value filled the budget with 1 + 9 bytes. The replacement leaves 1 + 1, so the old
  // cost must be given back in full.
  ASSERT_TRUE(cache.Put("k", "1"));
  EXPECT_EQ(cache.UsedBytes(), 2u);
  EXPECT_EQ(cache.Get("k"), "1");
  EXPECT_TRUE(cache.Remove("k"));
  EXPECT_FALSE(cache.Remove("k"));
  EXPECT_EQ(cache.UsedBytes(), 0u);
  EXPECT_EQ(cache.Len(), 0u);
}

// A plain reference: a vector, most recent first, searched linearly.
class ReferenceLru {
 public:
  explicit ReferenceLru(std::size_t capacity) : capacity_(capacity) {}

  std::optional<std::string> Get(const std::string& key) {
    auto it = Find(key);
    if (it == entries_.end()) return std::nullopt;
    // Rotating only up to the hit brings it to the front and keeps the order of the rest: a b c
    // becomes c a b when c is read.
    std::rotate(entries_.begin(), it, it + 1);
    return entries_.front().second;
  }

  void Put(const std::string& key, const std::string& value) {
    // Erased before the size check, as LruCache::Put does, so an oversized value still removes the
    // old entry.
    if (auto it = Find(key); it != entries_.end()) entries_.erase(it);
    if (key.size() + value.size() > capacity_) return;
    while (Used() + key.size() + value.size() > capacity_) entries_.pop_back();
    entries_.insert(entries_.begin(), {key, value});
  }

  // Summed afresh on each call, so it can expose a drift in the cache's running count.
  std::size_t Used() const {
    std::size_t used = 0;
    for (const auto& [k, v] : entries_) used += k.size() + v.size();
    return used;
  }
  std::size_t Len() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>>::iterator Find(const std::string& key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
  }

  std::size_t capacity_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

TEST(LruCacheTest, AgreesWithAReferenceUnderRandomUse) {
  constexpr std::size_t kCapacity = 200;
  LruCache cache(kCapacity);
  ReferenceLru reference(kCapacity);
  // A fixed seed repeats the same sequence, so a failing step number can be reached again.
  std::mt19937 random(20240131);
  std::uniform_int_distribution<int> keyPick(0, 40);
  // An entry costs at most 5 + 60 = 65 bytes, so none is refused, but 41 keys compete for 200
  // bytes and evictions are frequent.
  std::uniform_int_distribution<std::size_t> valueLength(0, 60);
  for (int step = 0; step < 20000; ++step) {
    std::string key = "key" + std::to_string(keyPick(random));
    if (random() % 3 == 0) {
      ASSERT_EQ(cache.Get(key), reference.Get(key)) << "step " << step;
    } else {
      std::string value(valueLength(random), 'v');
      cache.Put(key, value);
      reference.Put(key, value);
    }
    ASSERT_EQ(cache.UsedBytes(), reference.Used()) << "step " << step;
    ASSERT_EQ(cache.Len(), reference.Len()) << "step " << step;
  }
}

TEST(LruCacheTest, RacingInsertsOfTheSameKeyStoreItOnce) {
  // At most 2000 entries of 11 bytes, 22000 in all, so nothing is evicted. An evicted key could be
  // stored a second time and spoil the count.
  LruCache cache(1'000'000);
  constexpr int kThreads = 8;
  constexpr int kKeys = 2000;
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < kKeys; ++k) {
        // Eight threads try each key and one of them may see kStored; a lookup and insert in
        // separate steps could let two through.
        if (cache.InsertIfAbsent("nonce-" + std::to_string(k), "\x01") == Insert::kStored) ++stored;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stored.load(), kKeys);
  EXPECT_EQ(cache.Len(), static_cast<std::size_t>(kKeys));
}

}  // namespace
}  // namespace nivra::platform
