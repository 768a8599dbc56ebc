// Wiping of memory that held keys or file contents, in a way the compiler
// cannot drop as a dead store.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace nivra {

void SecureZeroMemory(void* data, std::size_t size) noexcept;

// Zeroes the whole allocated capacity, not only the current length: bytes
// beyond size() may still hold what a longer content left there.
template <typename T, typename Alloc>
void SecureZeroMemory(std::vector<T, Alloc>& buffer) noexcept {
  SecureZeroMemory(buffer.data(), buffer.capacity() * sizeof(T));
}

// An allocator that wipes each block before freeing it.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    SecureZeroMemory(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace nivra
