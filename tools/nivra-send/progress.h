// The progress bar of an upload on standard error: bytes sent, percentage
// and speed, redrawn in place a few times a second. Only a terminal gets it;
// a pipe or a file would collect a line per redraw.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace nivra::send {

// "0 B", "999 B", "1.5 KiB", "12.0 MiB", "3.2 GiB".
std::string FormatBytes(std::uint64_t bytes);

// One line of the bar, without the carriage return that redraws it.
std::string FormatProgressLine(std::size_t index, std::size_t count, std::string_view name, std::uint64_t sent,
                               std::uint64_t size, std::chrono::steady_clock::duration elapsed);

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  Progress(std::ostream& out, bool enabled) : out_(out), enabled_(enabled) {}

  void StartFile(std::size_t index, std::size_t count, std::string_view name, std::uint64_t size);
  void Update(std::uint64_t sent);
  // Draws the final state and ends the line.
  void FinishFile();

 private:
  void Draw();

  std::ostream& out_;
  bool enabled_;
  std::size_t index_ = 0;
  std::size_t count_ = 0;
  std::string name_;
  std::uint64_t size_ = 0;
  std::uint64_t sent_ = 0;
  Clock::time_point started_{};
  Clock::time_point drawn_{};
  bool active_ = false;
};

}  // namespace nivra::send
