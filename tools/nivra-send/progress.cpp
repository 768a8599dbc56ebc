/*
 * Keeps the byte counts of an upload batch and redraws them as one terminal line. StartBatch comes
 * first and picks the mode: separate uploads reset the bar in StartFile, while overlapping ones
 * add their bytes into one batch total through `underWay_`. Update and FinishFile change the
 * counts under `mu_` and then call Draw, which relies on its caller holding that lock. With
 * `enabled_` false the counts are still kept, but nothing is written.
 */
#include "tools/nivra-send/progress.h"

#include <cstdio>

namespace nivra::send {
namespace {

constexpr int kBarWidth = 24;
constexpr std::chrono::milliseconds kRedrawInterval{100};

}  // namespace

std::string FormatBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // TiB is the last unit, so larger values just grow in it: 2048 TiB prints as "2048.0 TiB".
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatProgressLine(std::size_t index, std::size_t count, std::string_view name, std::uint64_t sent,
                               std::uint64_t size, std::chrono::steady_clock::duration elapsed) {
  // An empty file counts as complete, which avoids dividing 0 by 0.
  const double fraction = size == 0 ? 1.0 : static_cast<double>(sent) / static_cast<double>(size);
  // Truncates: 10 of 40 MiB give 0.25 * 24 = 6 cells. `sent` must not exceed `size`, or the number
  // of dashes below would turn negative.
  const int filled = static_cast<int>(fraction * kBarWidth);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto speed = seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(sent) / seconds) : 0;

  std::string line = "[" + std::to_string(index) + "/" + std::to_string(count) + "] ";
  line += name;
  line += " [";
  line += std::string(static_cast<std::size_t>(filled), '#');
  line += std::string(static_cast<std::size_t>(kBarWidth - filled), '-');
  line += "] ";
  line += FormatBytes(sent) + " / " + FormatBytes(size);
  line += "  " + std::to_string(static_cast<int>(fraction * 100)) + "%";
  line += "  " + FormatBytes(speed) + "/s";
  return line;
}

void Progress::StartBatch(std::size_t count, std::uint64_t bytes, bool overlapping) {
  std::lock_guard lock(mu_);
  count_ = count;
  batchBytes_ = bytes;
  overlapping_ = overlapping;
  finished_ = 0;
  batchSent_ = 0;
  underWay_.clear();
  started_ = Clock::now();
  if (overlapping_) {
    // The shared bar is set up once here; `index_` then counts finished files instead of naming
    // one, and the speed is measured from the start of the batch.
    index_ = 0;
    name_ = "files";
    size_ = batchBytes_;
    sent_ = 0;
    active_ = true;
  }
}

Progress::Track Progress::StartFile(std::size_t position, std::string_view name, std::uint64_t size) {
  std::lock_guard lock(mu_);
  if (overlapping_) {
    underWay_[position] = 0;
    return position;
  }
  index_ = position;
  name_ = name;
  size_ = size;
  sent_ = 0;
  started_ = Clock::now();
  active_ = true;
  if (enabled_) Draw(true);
  return position;
}

void Progress::Update(Track track, std::uint64_t sent) {
  std::lock_guard lock(mu_);
  if (overlapping_) {
    auto file = underWay_.find(track);
    if (file == underWay_.end()) return;
    // A retried upload starts again from 0.
    batchSent_ = batchSent_ - file->second + sent;
    file->second = sent;
    sent_ = batchSent_;
  } else {
    sent_ = sent;
  }
  if (enabled_) Draw(false);
}

void Progress::FinishFile(Track track) {
  std::lock_guard lock(mu_);
  if (overlapping_) {
    // The file's bytes stay in `batchSent_`. A late Update for this track finds no entry and is
    // ignored.
    underWay_.erase(track);
    index_ = ++finished_;
    if (enabled_) Draw(true);
    if (finished_ == count_ && enabled_) out_ << '\n' << std::flush;
    return;
  }
  // A repeated call for the same file must not end the line twice.
  if (!active_) return;
  active_ = false;
  if (!enabled_) return;
  Draw(true);
  out_ << '\n' << std::flush;
}

void Progress::Draw(bool force) {
  const auto now = Clock::now();
  // `drawn_` moves only when a line is written, so a stream of quick updates still gets one redraw
  // per interval.
  if (!force && now - drawn_ < kRedrawInterval) return;
  drawn_ = now;
  // The escape clears what a longer previous line left behind.
  out_ << '\r' << FormatProgressLine(index_, count_, name_, sent_, size_, drawn_ - started_) << "\x1b[K"
       << std::flush;
}

}  // namespace nivra::send
