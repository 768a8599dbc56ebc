// Blobs in the vault, streamed: a blob is the 12-byte nonce, the AES-256-GCM
// ciphertext and the 16-byte tag, exactly the sealed box, but written and
// read in chunks so that memory stays bounded whatever the file's size.
#pragma once

#include <array>
#include <atomic>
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

#include "backend/base/bytes.h"
#include "backend/base/error.h"
#include "backend/base/file.h"

namespace nivra::filestoreutils {

inline constexpr std::size_t kChunkSize = 1 << 20;
inline constexpr std::int64_t kBlobOverhead = 28;
// How much of a long blob is written between two syncs behind its writer.
inline constexpr std::int64_t kSyncStride = 64 << 20;

// One chunk of plaintext on its way from the reader to the sealer.
struct Chunk {
  explicit Chunk(std::size_t capacity = kChunkSize) : bytes(capacity) {}
  SecureBytes bytes;
  std::size_t length = 0;  // plaintext bytes filled in by the reader
  std::size_t sealed = 0;  // after sealing: the leading bytes, now ciphertext, to write
};

class BlobSealer;

// The threads of the sealing pipeline, one per stage (hash, seal, write),
// and a syncer that brings what the writer wrote to the disk while the rest
// of a long blob streams in; shared by every blob stored at once and kept
// for the life of their owner (the file store), so that no store starts a
// thread of its own. Each stage serves its queue in order, so a blob's
// chunks pass every stage in the order they were pushed.
class BlobWorkers {
 public:
  BlobWorkers() = default;
  ~BlobWorkers();
  BlobWorkers(const BlobWorkers&) = delete;
  BlobWorkers& operator=(const BlobWorkers&) = delete;

  // Starts the threads unless they run already; false when the process has
  // none left to give, and then a sealer runs its stages itself.
  bool Start();

 private:
  friend class BlobSealer;
  static constexpr int kStages = 3;
  static constexpr int kSyncer = kStages;  // its queue and thread follow the stages'
  struct Job {
    BlobSealer* sealer;
    std::unique_ptr<Chunk> chunk;  // none for the syncer
  };
  void Post(int stage, Job job);
  void Run(int stage);

  std::mutex mu_;
  std::condition_variable changed_;
  std::array<std::deque<Job>, kStages + 1> queues_;
  std::array<std::thread, kStages + 1> threads_;
  bool running_ = false;
  bool stopping_ = false;
};

// Hashes a stream and, when given a place in the vault, seals and writes it
// there. With workers, each chunk passes the hasher, the sealer (which
// encrypts it in place) and the writer in order, so that reading one chunk
// overlaps with hashing, sealing and writing the ones before it; without,
// Push runs the stages itself, on the caller's thread, which is what a blob
// of one chunk wants anyway. Only the first `writeLimit` plaintext bytes are
// written; the digest covers everything pushed.
class BlobSealer {
 public:
  struct Placement {
    File* vault;
    std::int64_t offset;
    std::int64_t writeLimit;
    // With workers, run on the syncer every `syncStride` bytes written, so
    // that the store's own sync at the end finds only the last stretch left
    // for the disk. Empty: nothing is synced before the end.
    std::function<Status(File&)> syncBehind = {};
    std::int64_t syncStride = kSyncStride;
  };

  struct Outcome {
    std::string sha256Hex;  // 64 lower-case hex digits of all bytes pushed
    std::int64_t bytes = 0;
    // Sealing, writing and the syncs behind the writer; only meaningful when
    // a placement was given and exactly writeLimit bytes were pushed, in
    // which case the tag is on disk.
    Status sealed;
  };

  // `expectedBytes` sizes the first chunk, so that a small file takes a
  // small buffer; `workers` may be null.
  BlobSealer(ByteView fileKey, std::optional<Placement> placement, BlobWorkers* workers = nullptr,
             std::int64_t expectedBytes = kChunkSize);
  ~BlobSealer();
  BlobSealer(const BlobSealer&) = delete;
  BlobSealer& operator=(const BlobSealer&) = delete;

  // A free chunk to fill; waits while all chunks are in the pipeline.
  std::unique_ptr<Chunk> TakeChunk();
  void Push(std::unique_ptr<Chunk> chunk);
  // Waits for every chunk pushed to pass its stages.
  Outcome Finish();

 private:
  friend class BlobWorkers;
  enum Stage { kHash = 0, kSeal = 1, kWrite = 2, kStages = 3 };
  // Runs on a worker; returns whether the chunk goes on to another stage.
  bool Process(int stage, Chunk& chunk);
  void Return(std::unique_ptr<Chunk> chunk);
  void Hash(Chunk& chunk);
  void Seal(Chunk& chunk);
  void Write(const Chunk& chunk);
  // The syncer's job: what was written so far, to the disk.
  void SyncBehind();
  Status WriteTagAndNonce();

  SecureBytes key_;
  std::optional<Placement> placement_;
  // The hasher only, or all three stages.
  int stages_ = 1;
  BlobWorkers* workers_;
  std::size_t firstChunk_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Chunk>> free_;
  std::size_t made_ = 0;
  std::size_t inFlight_ = 0;  // pushed to the workers and not yet back
  bool finished_ = false;

  // Stage state: each field belongs to one stage, which one worker runs.
  struct Crypto;
  std::unique_ptr<Crypto> crypto_;
  std::array<std::uint8_t, 12> nonce_{};
  std::int64_t bytes_ = 0;     // hash
  Status hashed_;              // hash
  std::int64_t encrypted_ = 0; // seal
  Status sealed_;              // seal
  std::int64_t written_ = 0;   // write
  Status wrote_;               // write
  // How far behind the last chunk written its pages are dropped: far enough
  // that their writeback, started as each chunk landed, has finished.
  static constexpr std::int64_t kDropLag = 32 << 20;
  bool dropBehind_ = false;    // write, set once at the start
  std::int64_t dropped_ = 0;   // write: ciphertext bytes whose pages were dropped
  std::int64_t droppedBefore_ = 0;  // write: where the last stretch dropped began
  std::int64_t syncAskedAt_ = 0;     // write: bytes written when the last sync was asked for
  std::atomic<bool> syncing_{false};  // set by the writer, cleared by the syncer
  Status syncedBehind_;              // syncer, under mu_; read once the chunks are back
};

// Streams the plaintext of the blob at `offset` (`length` bytes) to `sink`,
// chunk by chunk, and verifies the tag at the end. Whatever reached the sink
// is unauthenticated until this returns success: on failure the caller must
// throw it away.
Status OpenBlob(File& vault, std::int64_t offset, std::int64_t length, ByteView fileKey,
                const std::function<Status(ByteView)>& sink);

}  // namespace nivra::filestoreutils
