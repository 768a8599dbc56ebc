#include "backend/platform/httpserver/rate_floor.h"

#include <algorithm>

namespace nivra::platform::http {
namespace {

// Samples closer together than a window's 32nd part are merged: a fast
// upload reads thousands of times a second, and the floor needs no finer
// view than this.
constexpr int kSlices = 32;

}  // namespace

RateFloor::RateFloor(std::uint64_t bytesPerSecond, Clock::duration window, Clock::time_point start)
    : bytesPerSecond_(bytesPerSecond), window_(std::max<Clock::duration>(window, Clock::duration(1))), start_(start) {
  samples_.emplace_back(start, 0);
}

std::uint64_t RateFloor::Owed() const {
  const double seconds = std::chrono::duration<double>(window_).count();
  return static_cast<std::uint64_t>(static_cast<double>(bytesPerSecond_) * seconds);
}

void RateFloor::Add(std::uint64_t bytes, Clock::time_point now) {
  total_ += bytes;
  if (samples_.size() > 1 && now - samples_[samples_.size() - 2].first < window_ / kSlices) {
    samples_.back() = {now, total_};
  } else {
    samples_.emplace_back(now, total_);
  }
  // Keep the newest sample at least a window old: the bytes before it are
  // what the window's start sees.
  while (samples_.size() > 2 && samples_[1].first <= now - window_) samples_.pop_front();
}

// The window ending at t holds total - (bytes by t - window). That falls
// below the floor once t - window reaches the first sample holding more
// than total - owed bytes; never before the first window has passed.
RateFloor::Clock::time_point RateFloor::Deadline() const {
  const std::uint64_t owed = Owed();
  if (owed == 0) return Clock::time_point::max();
  const std::uint64_t enough = total_ > owed ? total_ - owed : 0;
  Clock::time_point from = start_;
  if (total_ >= owed) {
    auto beyond = std::find_if(samples_.begin(), samples_.end(), [&](const auto& sample) {
      return sample.second > enough;
    });
    from = beyond == samples_.end() ? samples_.back().first : beyond->first;
  }
  return std::max(from, start_) + window_;
}

}  // namespace nivra::platform::http
