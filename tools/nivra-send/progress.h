// The progress bar of an upload on standard error: bytes sent, percentage
// and speed, redrawn in place a few times a second. Only a terminal gets it;
// a pipe or a file would collect a line per redraw.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace nivra::send {

// "0 B", "999 B", "1.5 KiB", "12.0 MiB", "3.2 GiB".
std::string FormatBytes(std::uint64_t bytes);

// One line of the bar, without the carriage return that redraws it.
std::string FormatProgressLine(std::size_t index, std::size_t count, std::string_view name, std::uint64_t sent,
                               std::uint64_t size, std::chrono::steady_clock::duration elapsed);

// Safe to call from several threads. One file at a time gets a bar of its
// own; when uploads overlap, the bar is the batch's: files answered so far,
// and the bytes of every file sent so far over those of the whole batch.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using Track = std::size_t;  // one file's place in the batch, from 1

  Progress(std::ostream& out, bool enabled) : out_(out), enabled_(enabled) {}

  void StartBatch(std::size_t count, std::uint64_t bytes, bool overlapping);
  Track StartFile(std::size_t position, std::string_view name, std::uint64_t size);
  void Update(Track track, std::uint64_t sent);
  // Draws the final state; a file's own bar ends its line.
  void FinishFile(Track track);

 private:
  void Draw(bool force);

  std::ostream& out_;
  bool enabled_;
  std::mutex mu_;
  bool overlapping_ = false;
  std::size_t count_ = 0;
  std::size_t finished_ = 0;
  std::uint64_t batchBytes_ = 0;
  std::uint64_t batchSent_ = 0;  // over the files finished, and those under way below
  std::map<Track, std::uint64_t> underWay_;  // bytes sent of each file under way
  std::size_t index_ = 0;
  std::string name_;
  std::uint64_t size_ = 0;
  std::uint64_t sent_ = 0;
  Clock::time_point started_{};
  Clock::time_point drawn_{};
  bool active_ = false;
};

}  // namespace nivra::send
