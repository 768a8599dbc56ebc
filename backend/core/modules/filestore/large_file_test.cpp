// A 1 GiB file through store and export, with the process's own accounting of
// its peak resident memory around each.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "backend/core/modules/filestore/testing/filestore_fixture.h"

namespace nivra::filestore::testing {
namespace {

constexpr std::int64_t kSize = std::int64_t{1} << 30;
// The bound is on growth over a baseline, not on the whole process. It is an eighth of the file,
// so a store or export that held the full gigabyte would exceed it.
constexpr std::int64_t kMemoryBound = 128 << 20;

// Deterministic bytes, made as they are read, so the test holds none of them.
class PatternReader : public Reader {
 public:
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    // The last read is cut to what remains, and once position_ reaches kSize every read gives 0,
    // which callers take as the end of the body.
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(buffer.size(), kSize - position_));
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t x = static_cast<std::uint64_t>(position_ + static_cast<std::int64_t>(i));
      // The byte depends on its absolute position alone, so reads of different sizes yield the
      // same stream. It is the top byte of the wrapped product: position 0 gives 0x00, 1 gives
      // 0x9E, 2 gives 0x3C.
      buffer[i] = static_cast<std::uint8_t>((x * 0x9E3779B97F4A7C15ull) >> 56);
    }
    position_ += static_cast<std::int64_t>(n);
    return n;
  }

 private:
  std::int64_t position_ = 0;
};

std::string PatternDigest() {
  PatternReader reader;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<std::uint8_t> buffer(1 << 20);
  while (auto n = reader.Read(buffer)) {
    // A read of zero bytes is still a success, so the loop condition alone would never end.
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
  }
  std::uint8_t digest[32];
  EVP_DigestFinal_ex(ctx.get(), digest, nullptr);
  return HexLower(digest);
}

// Resets the peak to the current resident size.
void ResetPeak() {
  // The temporary stream is flushed and closed at the end of this statement, so the reset has
  // happened before the caller takes its baseline.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A "Vm...:" figure of /proc/self/status, in bytes.
std::int64_t StatusBytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel reports kB: stoll skips the padding and stops at the unit, so "VmRSS:   2048 kB"
    // gives 2097152.
    if (line.starts_with(field)) return std::stoll(line.substr(field.size())) * 1024;
  }
  return -1;
}

std::int64_t PeakBytes() { return StatusBytes("VmHWM:"); }
std::int64_t CurrentBytes() { return StatusBytes("VmRSS:"); }

TEST_F(FileStoreTest, OneGibibyteStoresAndExportsInBoundedMemory) {
  // StoreFile needs the digest up front; hashing before the reset keeps its buffer and time out of
  // the figures.
  const std::string digest = PatternDigest();

  ResetPeak();
  std::int64_t base = CurrentBytes();
  auto start = std::chrono::steady_clock::now();
  PatternReader reader;
  auto stored = store_->StoreFile(1, kSize, digest, "big.bin", "application/octet-stream", reader);
  double storeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::int64_t storePeak = PeakBytes() - base;
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->Length, kSize + 28);
  EXPECT_LT(storePeak, kMemoryBound);

  // Without a second reset the store's peak would count against the export.
  ResetPeak();
  base = CurrentBytes();
  start = std::chrono::steady_clock::now();
  auto exported = store_->ExportFiles({stored->ID});
  double exportSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::int64_t exportPeak = PeakBytes() - base;
  ASSERT_TRUE(exported);
  EXPECT_LT(exportPeak, kMemoryBound);
  EXPECT_EQ(std::filesystem::file_size(exported->front()), static_cast<std::uintmax_t>(kSize));

  // For the record, not a pass mark.
  std::printf("store: %.0f MB/s, peak +%lld MiB; export: %.0f MB/s, peak +%lld MiB\n",
              kSize / storeSeconds / 1e6, static_cast<long long>(storePeak >> 20), kSize / exportSeconds / 1e6,
              static_cast<long long>(exportPeak >> 20));
}

}  // namespace
}  // namespace nivra::filestore::testing
