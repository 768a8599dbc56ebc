// A budget of bytes that concurrent work draws on and gives back, such as the
// request bodies being read and decoded at once: a counting semaphore whose
// units are bytes. A hold takes bytes in steps and gives all of them back
// when it ends; when the budget is spent a step waits, but the steps of one
// hold wait no longer than the budget's wait in all, so that holds that wait
// for each other end in refusals rather than in a standstill.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace nivra::jsonbody {

class ByteBudget {
 public:
  ByteBudget(std::size_t capacity, std::chrono::steady_clock::duration maxWait);
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Bytes taken from one budget; move-only, and gives them back when
  // destroyed. Not safe for concurrent use itself.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();

    // Takes `bytes` more, waiting while the budget has too few left. False
    // when they do not come within what is left of the hold's wait, or can
    // never come (more than the whole budget).
    bool Grow(std::size_t bytes);
    // Gives back `bytes` of those held (at most all of them).
    void Shrink(std::size_t bytes);
    std::size_t Size() const { return bytes_; }

   private:
    friend class ByteBudget;
    Hold(ByteBudget* budget, std::chrono::steady_clock::time_point deadline) : budget_(budget), deadline_(deadline) {}

    ByteBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
    std::chrono::steady_clock::time_point deadline_;
  };

  // An empty hold whose waits start counting now.
  Hold Open();

  std::size_t Capacity() const { return capacity_; }
  // Bytes held right now, and steps waiting for bytes.
  std::size_t InUse() const;
  std::size_t Waiting() const;

 private:
  bool Take(std::size_t bytes, std::chrono::steady_clock::time_point deadline);
  void Give(std::size_t bytes);

  const std::size_t capacity_;
  const std::chrono::steady_clock::duration maxWait_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::size_t used_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace nivra::jsonbody
