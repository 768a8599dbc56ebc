/*
 * Keeps the entries in a list ordered by use and finds them through a hash index whose keys view
 * the list's own strings. The public methods here take the mutex, and the two Locked helpers
 * expect it to be held. Storing and erasing go through those helpers alone, which keeps list,
 * index and byte count in step.
 */
#include "backend/platform/cache/lru_cache.h"

namespace nivra::platform {

std::optional<std::string> LruCache::Get(std::string_view key) {
  std::lock_guard lock(mu_);
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  // splice relinks the node without moving it, so the iterator and the viewed key stay valid.
  order_.splice(order_.begin(), order_, found->second);
  return found->second->value;
}

LruCache::Insert LruCache::InsertIfAbsent(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  if (auto found = index_.find(key); found != index_.end()) {
    order_.splice(order_.begin(), order_, found->second);
    return Insert::kPresent;
  }
  return StoreLocked(key, value) ? Insert::kStored : Insert::kTooLarge;
}

bool LruCache::Put(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  if (auto found = index_.find(key); found != index_.end()) EraseLocked(found->second);
  return StoreLocked(key, value);
}

bool LruCache::Remove(std::string_view key) {
  std::lock_guard lock(mu_);
  auto found = index_.find(key);
  if (found == index_.end()) return false;
  EraseLocked(found->second);
  return true;
}

std::size_t LruCache::Len() const {
  std::lock_guard lock(mu_);
  return index_.size();
}

std::size_t LruCache::UsedBytes() const {
  std::lock_guard lock(mu_);
  return used_;
}

bool LruCache::StoreLocked(std::string_view key, std::string_view value) {
  const std::size_t cost = key.size() + value.size();
  // Checked before evicting; it also ends the loop below, since an emptied list leaves room for
  // the cost.
  if (cost > capacity_) return false;
  while (used_ + cost > capacity_) EraseLocked(std::prev(order_.end()));
  order_.push_front(Entry{std::string(key), std::string(value)});
  index_.emplace(order_.front().key, order_.begin());
  used_ += cost;
  return true;
}

void LruCache::EraseLocked(Order::iterator entry) {
  used_ -= entry->Cost();
  // Before the list node goes, because the indexed key views its string.
  index_.erase(entry->key);
  order_.erase(entry);
}

}  // namespace nivra::platform
