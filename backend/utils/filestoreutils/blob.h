// Blobs in the vault, streamed: a blob is the 12-byte nonce, the AES-256-GCM
// ciphertext and the 16-byte tag, exactly the sealed box, but written and
// read in chunks so that memory stays bounded whatever the file's size.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/utils/genericutil/bytes.h"
#include "backend/utils/genericutil/error.h"
#include "backend/utils/genericutil/file.h"

namespace nivra::filestoreutils {

inline constexpr std::size_t kChunkSize = 1 << 20;
inline constexpr std::int64_t kBlobOverhead = 28;

// One chunk of plaintext on its way from the reader to the sealer.
struct Chunk {
  SecureBytes bytes = SecureBytes(kChunkSize);
  std::size_t length = 0;  // plaintext bytes filled in by the reader
  std::size_t sealed = 0;  // after sealing: the leading bytes, now ciphertext, to write
};

// Hashes a stream and, when given a place in the vault, seals and writes it
// there. Each chunk passes three workers of their own in order: the hasher,
// the sealer (which encrypts it in place) and the writer, so that reading one
// chunk overlaps with hashing, sealing and writing the ones before it. Only
// the first `writeLimit` plaintext bytes are written; the digest covers
// everything pushed. When no thread can be started, Push runs the stages
// itself: slower, but the file is still stored.
class BlobSealer {
 public:
  struct Placement {
    File* vault;
    std::int64_t offset;
    std::int64_t writeLimit;
  };

  struct Outcome {
    std::string sha256Hex;  // 64 lower-case hex digits of all bytes pushed
    std::int64_t bytes = 0;
    // Sealing and writing; only meaningful when a placement was given and
    // exactly writeLimit bytes were pushed, in which case the tag is on disk.
    Status sealed;
  };

  BlobSealer(ByteView fileKey, std::optional<Placement> placement);
  ~BlobSealer();
  BlobSealer(const BlobSealer&) = delete;
  BlobSealer& operator=(const BlobSealer&) = delete;

  // A free chunk to fill; waits while all chunks are in the queue.
  std::unique_ptr<Chunk> TakeChunk();
  void Push(std::unique_ptr<Chunk> chunk);
  Outcome Finish();

 private:
  enum Stage { kHash = 0, kSeal = 1, kWrite = 2, kStages = 3 };
  void StartWorkers();
  void Run(Stage stage);
  void Process(Stage stage, Chunk& chunk);
  void Hash(Chunk& chunk);
  void Seal(Chunk& chunk);
  void Write(const Chunk& chunk);
  Status WriteTagAndNonce();

  SecureBytes key_;
  std::optional<Placement> placement_;
  // The hasher only, or all three stages.
  int stages_ = 1;
  // No workers: every stage runs in Push, on the caller's thread.
  bool inline_ = false;

  std::mutex mu_;
  std::condition_variable changed_;
  std::array<std::deque<std::unique_ptr<Chunk>>, kStages> queues_;  // waiting for that stage
  std::vector<std::unique_ptr<Chunk>> free_;
  std::size_t made_ = 0;
  bool finished_ = false;
  std::array<bool, kStages> done_{};  // a stage has seen its last chunk

  // Worker state: each field belongs to one stage.
  struct Crypto;
  std::unique_ptr<Crypto> crypto_;
  std::array<std::uint8_t, 12> nonce_{};
  std::int64_t bytes_ = 0;     // hash
  Status hashed_;              // hash
  std::int64_t encrypted_ = 0; // seal
  Status sealed_;              // seal
  std::int64_t written_ = 0;   // write
  Status wrote_;               // write
  std::array<std::thread, kStages> workers_;
};

// Streams the plaintext of the blob at `offset` (`length` bytes) to `sink`,
// chunk by chunk, and verifies the tag at the end. Whatever reached the sink
// is unauthenticated until this returns success: on failure the caller must
// throw it away.
Status OpenBlob(File& vault, std::int64_t offset, std::int64_t length, ByteView fileKey,
                const std::function<Status(ByteView)>& sink);

}  // namespace nivra::filestoreutils
