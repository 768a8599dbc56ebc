#include "backend/core/modules/transfer/progress.h"

#include <algorithm>

namespace nivra::transfer {

bool BatchProgress::Add(std::int64_t n, std::int64_t& batchBytes) {
  std::int64_t sum = bytes_.fetch_add(n, std::memory_order_relaxed) + n;
  std::int64_t now = clock_->Now().time_since_epoch().count();
  std::int64_t next = nextReport_.load(std::memory_order_relaxed);
  if (now < next) return false;
  using Ticks = platform::Clock::TimePoint::duration;
  const std::int64_t interval = std::chrono::duration_cast<Ticks>(kProgressInterval).count();
  if (!nextReport_.compare_exchange_strong(next, now + interval, std::memory_order_relaxed)) return false;
  // Read again: a report never shows less than was counted before its turn.
  batchBytes = std::max(sum, bytes_.load(std::memory_order_relaxed));
  return true;
}

Result<std::size_t> ProgressReader::Read(std::span<std::uint8_t> buffer) {
  auto n = inner_.Read(buffer);
  if (!n) return n;
  if (*n == 0) {
    // The end takes a turn as any read does: a batch of many small files
    // must not report each of them. Where it finds none, a report came less
    // than an interval ago, and the page's estimate already reads "done".
    std::int64_t batchBytes = 0;
    if (!endReported_ && reported_ < bytes_ && sink_ && batch_.Add(0, batchBytes)) {
      sink_(ProgressReport{fileId_, bytes_, batchBytes, batch_.total()});
    }
    endReported_ = true;
    return n;
  }
  bytes_ += static_cast<std::int64_t>(*n);
  std::int64_t batchBytes = 0;
  if (batch_.Add(static_cast<std::int64_t>(*n), batchBytes) && sink_) {
    sink_(ProgressReport{fileId_, bytes_, batchBytes, batch_.total()});
    reported_ = bytes_;
  }
  return n;
}

}  // namespace nivra::transfer
