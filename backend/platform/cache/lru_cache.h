// A least-recently-used cache under a budget of bytes: each entry costs the
// length of its key plus the length of its value, and inserting evicts the
// least recently used entries until the new one fits. The nonce manager keeps
// every nonce it has seen in one, so the budget is what bounds its memory.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nivra::platform {

class LruCache {
 public:
  enum class Insert {
    kStored,
    // The key was there; it became the most recently used, its value unchanged.
    kPresent,
    // The entry alone costs more than the whole budget; nothing changed.
    kTooLarge,
  };

  explicit LruCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The value, making the entry the most recently used.
  std::optional<std::string> Get(std::string_view key);

  // Looks up and inserts in one step, so two callers racing with the same key
  // cannot both find it absent.
  Insert InsertIfAbsent(std::string_view key, std::string_view value);

  // Inserts or replaces; false when the entry alone exceeds the budget (an
  // existing entry under the key is removed all the same).
  bool Put(std::string_view key, std::string_view value);

  bool Remove(std::string_view key);

  std::size_t Len() const;
  // The summed cost of the entries held, never above Capacity().
  std::size_t UsedBytes() const;
  std::size_t Capacity() const { return capacity_; }

 private:
  struct Entry {
    std::string key;
    std::string value;
    std::size_t Cost() const { return key.size() + value.size(); }
  };
  using Order = std::list<Entry>;  // front: most recently used

  bool StoreLocked(std::string_view key, std::string_view value);
  void EraseLocked(Order::iterator entry);

  const std::size_t capacity_;
  mutable std::mutex mu_;
  Order order_;
  // Keys view the strings inside order_'s nodes, which never move.
  std::unordered_map<std::string_view, Order::iterator> index_;
  std::size_t used_ = 0;
};

}  // namespace nivra::platform
