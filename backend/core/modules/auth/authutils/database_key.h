// The database key while the vault is unlocked. The key service owns it and
// hands the same object to the file store, so zeroing it at lock clears every
// holder's view at once; readers go through Use() so that a lock racing with a
// read never tears the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <algorithm>
#include <mutex>
#include <span>

#include "backend/base/secure_memory.h"

namespace nivra::authutils {

class DatabaseKey {
 public:
  static constexpr std::size_t kSize = 32;

  explicit DatabaseKey(std::span<const std::uint8_t, kSize> bytes) { Assign(bytes); }
  DatabaseKey(const DatabaseKey&) = delete;
  DatabaseKey& operator=(const DatabaseKey&) = delete;
  ~DatabaseKey() { SecureZeroMemory(bytes_.data(), bytes_.size()); }

  // Calls `use` with the key bytes (all zero once wiped) under the key's lock.
  template <typename Fn>
  decltype(auto) Use(Fn&& use) const {
    std::lock_guard lock(mu_);
    return use(std::span<const std::uint8_t, kSize>(bytes_));
  }

  void Assign(std::span<const std::uint8_t, kSize> bytes) {
    std::lock_guard lock(mu_);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    wiped_ = false;
  }

  void Wipe() {
    std::lock_guard lock(mu_);
    SecureZeroMemory(bytes_.data(), bytes_.size());
    wiped_ = true;
  }

  // True once the session that owned the key has ended.
  bool IsWiped() const {
    std::lock_guard lock(mu_);
    return wiped_;
  }

 private:
  mutable std::mutex mu_;
  std::array<std::uint8_t, kSize> bytes_{};
  bool wiped_ = false;
};

}  // namespace nivra::authutils
