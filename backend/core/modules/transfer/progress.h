// Bytes of an accepted batch as they arrive, for the page's progress bar.
// Every upload of the batch reads its body through a ProgressReader, which
// adds to the batch's count and now and then reports it. The count is one
// atomic add per read; the report is made on the reading thread with no lock
// held, and at most once per kProgressInterval per batch, however many
// uploads run at once: the first reader to find the interval over takes the
// turn, the others go on reading. The end of each file's body asks for a
// turn too, so that its last bytes are reported where the interval allows:
// from then until the file is stored the page says it is being finished.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backend/base/reader.h"
#include "backend/platform/clock/clock.h"

namespace nivra::transfer {

inline constexpr std::chrono::milliseconds kProgressInterval{100};

struct ProgressReport {
  const std::string& fileId;
  std::int64_t bytes;       // of this file so far
  std::int64_t batchBytes;  // of every upload of the batch so far
  std::int64_t batchTotal;  // announced
};

class BatchProgress {
 public:
  BatchProgress(std::int64_t total, std::shared_ptr<const platform::Clock> clock)
      : total_(total), clock_(std::move(clock)) {}

  std::int64_t total() const { return total_; }
  std::int64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  // Counts `n` bytes; true when the caller has the turn to report, and then
  // `batchBytes` holds the batch's count.
  bool Add(std::int64_t n, std::int64_t& batchBytes);

 private:
  const std::int64_t total_;
  const std::shared_ptr<const platform::Clock> clock_;
  std::atomic<std::int64_t> bytes_{0};
  // In the clock's ticks; the lowest value lets the first read report.
  std::atomic<std::int64_t> nextReport_{INT64_MIN};
};

using ProgressSink = std::function<void(const ProgressReport&)>;

// Reads `inner` for one file of the batch.
class ProgressReader final : public Reader {
 public:
  ProgressReader(Reader& inner, BatchProgress& batch, const std::string& fileId, const ProgressSink& sink)
      : inner_(inner), batch_(batch), fileId_(fileId), sink_(sink) {}

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;

 private:
  Reader& inner_;
  BatchProgress& batch_;
  const std::string& fileId_;
  const ProgressSink& sink_;
  std::int64_t bytes_ = 0;
  std::int64_t reported_ = 0;  // of this file, in its last report
  bool endReported_ = false;
};

}  // namespace nivra::transfer
