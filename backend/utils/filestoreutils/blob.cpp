/*
 * Encrypts and decrypts vault blobs as streams of chunks spread over threads. With BlobSealer the
 * caller takes a chunk, fills it and pushes it; the stages hash, encrypt and write it in turn, and
 * it goes back to the free list. Finish ends the stream, collects the results and adds the nonce
 * and tag when exactly the expected length has passed. OpenBlob goes the other way: it decrypts on
 * the calling thread while SinkStage feeds the sink, and checks the tag last. Each class guards
 * its queues with one mutex and one condition variable.
 */
#include "backend/utils/filestoreutils/blob.h"

#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <deque>

#include "backend/platform/random/random.h"
#include "backend/utils/genericutil/hex.h"

namespace nivra::filestoreutils {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Bounds the memory of one sealer: six chunks of 1 MiB each.
constexpr std::size_t kChunksInFlight = 6;

const Error ErrCipher{"cipher failure"};
const Error ErrAuthentication{"message authentication failed"};
// OpenBlob also returns this for a negative offset.
const Error ErrBlobLength{"blob shorter than its nonce and tag"};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Returns a null context on any failure, a key that is not 32 bytes included. The order matters:
// the cipher is chosen first, then the nonce length, and only then are key and nonce loaded. The
// -1 keeps the direction set by the first call.
CipherContext NewGcm(ByteView key, ByteView nonce, bool encrypt) {
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || key.size() != 32 ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), -1) != 1) {
    return CipherContext(nullptr, EVP_CIPHER_CTX_free);
  }
  return ctx;
}

}  // namespace

// Keeps the OpenSSL types out of the header. The hasher uses sha and the sealer gcm; Finish
// touches them only after the workers have been joined.
struct BlobSealer::Crypto {
  DigestContext sha{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  CipherContext gcm{nullptr, EVP_CIPHER_CTX_free};
};

// Failures are recorded in the status of the stage concerned instead of being thrown, and the
// workers start all the same: a broken cipher still leaves a usable digest. The threads start
// last, once the state they read is set up.
BlobSealer::BlobSealer(ByteView fileKey, std::optional<Placement> placement)
    : key_(fileKey.begin(), fileKey.end()), placement_(placement), crypto_(std::make_unique<Crypto>()) {
  if (!crypto_->sha || EVP_DigestInit_ex(crypto_->sha.get(), EVP_sha256(), nullptr) != 1) {
    hashed_ = Fail(ErrCipher);
  }
  if (placement_) {
    stages_ = kStages;
    // Each sealer draws a new nonce, since GCM must never use one twice under the same key.
    if (auto drawn = platform::FillRandom(nonce_); !drawn) {
      sealed_ = Fail(drawn.error());
    } else {
      crypto_->gcm = NewGcm(key_, nonce_, true);
      if (!crypto_->gcm) sealed_ = Fail(ErrCipher);
    }
  }
  for (int stage = 0; stage < stages_; ++stage) {
    workers_[stage] = std::thread([this, stage] { Run(static_cast<Stage>(stage)); });
  }
}

BlobSealer::~BlobSealer() {
  // Covers a sealer dropped without Finish, as destroying a joinable thread would end the program.
  // After an explicit Finish nothing is joinable, so it does not run twice.
  if (workers_[kHash].joinable()) (void)Finish();
}

// Every chunk taken should come back through Push: made_ never goes down, so a chunk dropped by
// the caller shrinks the pool for good.
std::unique_ptr<Chunk> BlobSealer::TakeChunk() {
  std::unique_lock lock(mu_);
  // Chunks are made as the stream needs them: a small file uses one.
  if (free_.empty() && made_ < kChunksInFlight) {
    ++made_;
    return std::make_unique<Chunk>();
  }
  changed_.wait(lock, [&] { return !free_.empty(); });
  auto chunk = std::move(free_.back());
  free_.pop_back();
  chunk->length = 0;
  chunk->sealed = 0;
  return chunk;
}

void BlobSealer::Push(std::unique_ptr<Chunk> chunk) {
  {
    std::lock_guard lock(mu_);
    queues_[kHash].push_back(std::move(chunk));
  }
  // All waiters share one condition variable but wait for different things. Waking just one could
  // pick a thread that cannot go on and leave the right one asleep.
  changed_.notify_all();
}

BlobSealer::Outcome BlobSealer::Finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  changed_.notify_all();
  // The joins let this thread read the workers' fields without the lock.
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }

  Outcome outcome;
  outcome.bytes = bytes_;
  std::array<std::uint8_t, 32> digest{};
  if (hashed_ && EVP_DigestFinal_ex(crypto_->sha.get(), digest.data(), nullptr) == 1) {
    outcome.sha256Hex = HexLower(digest);
  }
  // The earliest stage that failed decides the reported error.
  Status sealed = !hashed_ ? hashed_ : !sealed_ ? sealed_ : wrote_;
  // With fewer or more bytes pushed than writeLimit, neither nonce nor tag is written and the
  // status can still be success, so the caller has to compare bytes as well.
  if (sealed && placement_ && bytes_ == placement_->writeLimit) sealed = WriteTagAndNonce();
  outcome.sealed = sealed;
  return outcome;
}

// The loop of one worker. Queues are first in, first out and each stage has one thread, so chunks
// keep their order, which the digest, the GCM stream and the write position all rely on.
void BlobSealer::Run(Stage stage) {
  std::deque<std::unique_ptr<Chunk>>& queue = queues_[stage];
  for (;;) {
    std::unique_ptr<Chunk> chunk;
    {
      std::unique_lock lock(mu_);
      // A stage ends once the one before it has ended and left it nothing.
      changed_.wait(lock, [&] { return !queue.empty() || (stage == kHash ? finished_ : done_[stage - 1]); });
      if (queue.empty()) {
        // The end travels down the line: finished_ stops the hasher, its done_ flag stops the
        // sealer, and that one's flag stops the writer. Each stage empties its queue first, so no
        // chunk is lost.
        done_[stage] = true;
        lock.unlock();
        changed_.notify_all();
        return;
      }
      chunk = std::move(queue.front());
      queue.pop_front();
    }
    // The work runs outside the lock, which is what lets the stages overlap. A stage that has
    // failed still hands its chunks on; otherwise TakeChunk would wait forever.
    if (stage == kHash) {
      Hash(*chunk);
    } else if (stage == kSeal) {
      Seal(*chunk);
    } else {
      Write(*chunk);
    }
    {
      std::lock_guard lock(mu_);
      if (stage + 1 < stages_) {
        queues_[stage + 1].push_back(std::move(chunk));
      } else {
        free_.push_back(std::move(chunk));
      }
    }
    changed_.notify_all();
  }
}

void BlobSealer::Hash(Chunk& chunk) {
  if (hashed_ && EVP_DigestUpdate(crypto_->sha.get(), chunk.bytes.data(), chunk.length) != 1) {
    hashed_ = Fail(ErrCipher);
  }
  bytes_ += static_cast<std::int64_t>(chunk.length);
}

void BlobSealer::Seal(Chunk& chunk) {
  chunk.sealed = 0;
  // With a writeLimit of 1,500,000, the first full chunk is sealed whole (1,048,576 bytes) and the
  // second only for the remaining 451,424. What follows is hashed but not encrypted.
  std::int64_t room = placement_->writeLimit - encrypted_;
  if (!sealed_ || room <= 0) return;
  const auto portion = static_cast<int>(std::min<std::int64_t>(room, static_cast<std::int64_t>(chunk.length)));
  int out = 0;
  // In place: the hasher is done with this chunk, and nobody reads its
  // plaintext after this.
  if (EVP_EncryptUpdate(crypto_->gcm.get(), chunk.bytes.data(), &out, chunk.bytes.data(), portion) != 1) {
    sealed_ = Fail(ErrCipher);
    return;
  }
  chunk.sealed = static_cast<std::size_t>(out);
  encrypted_ += out;
}

void BlobSealer::Write(const Chunk& chunk) {
  if (!wrote_ || chunk.sealed == 0) return;
  // written_ counts ciphertext only, so the nonce's 12 bytes are added to leave its place free at
  // the front.
  auto position = static_cast<std::uint64_t>(placement_->offset) + kNonceSize + static_cast<std::uint64_t>(written_);
  wrote_ = placement_->vault->WriteAllAt({chunk.bytes.data(), chunk.sealed}, position);
  if (!wrote_) return;
  // The disk starts on this chunk now rather than all at once in the sync
  // that ends the store.
  placement_->vault->StartWriteback(position, chunk.sealed);
  written_ += static_cast<std::int64_t>(chunk.sealed);
}

Status BlobSealer::WriteTagAndNonce() {
  int out = 0;
  std::array<std::uint8_t, kTagSize> tag{};
  std::array<std::uint8_t, kTagSize> rest{};  // GCM leaves nothing for the end
  // The tag exists only after the final call, so the order of these two is fixed.
  if (EVP_EncryptFinal_ex(crypto_->gcm.get(), rest.data(), &out) != 1 || out != 0 ||
      EVP_CIPHER_CTX_ctrl(crypto_->gcm.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1) {
    return Fail(ErrCipher);
  }
  auto offset = static_cast<std::uint64_t>(placement_->offset);
  if (auto wrote = placement_->vault->WriteAllAt(nonce_, offset); !wrote) return wrote;
  return placement_->vault->WriteAllAt(tag, offset + kNonceSize + static_cast<std::uint64_t>(written_));
}

namespace {

// Hands the plaintext chunks of one blob to its sink, in order, on a thread of
// its own, so that reading and decrypting the next chunk overlaps with the
// sink's writing of this one. A blob of one chunk goes to the sink in place.
class SinkStage {
 public:
  SinkStage(const std::function<Status(ByteView)>& sink, std::uint64_t plaintextLength) : sink_(sink) {
    // The second and third buffers and the thread are only worth their cost when there is a second
    // chunk to work on. Buffers are no larger than the plaintext, so a 5-byte blob gets one of 5
    // bytes.
    const bool overlap = plaintextLength > kChunkSize;
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(plaintextLength, kChunkSize));
    for (std::size_t i = 0; i < (overlap ? kBuffers : 1); ++i) {
      buffers_.emplace_back(size);
      free_.push_back(i);
    }
    if (overlap) worker_ = std::thread([this] { Run(); });
  }
  ~SinkStage() { (void)Finish(); }
  SinkStage(const SinkStage&) = delete;
  SinkStage& operator=(const SinkStage&) = delete;

  // A buffer to decrypt into; waits while every buffer is with the sink.
  std::size_t Take() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !free_.empty(); });
    std::size_t index = free_.back();
    free_.pop_back();
    return index;
  }
  std::span<std::uint8_t> Buffer(std::size_t index) { return buffers_[index]; }

  // Passes on the first `size` bytes of a taken buffer; false once the sink
  // has failed, after which nothing more reaches it.
  bool Give(std::size_t index, std::size_t size) {
    // Without a worker the sink runs right here and the buffer is free again on return.
    if (!worker_.joinable()) {
      failure_ = sink_({buffers_[index].data(), size});
      free_.push_back(index);
      return static_cast<bool>(failure_);
    }
    {
      std::lock_guard lock(mu_);
      // The buffer is not returned on this path, so the caller must stop taking buffers after a
      // false.
      if (!failure_) return false;
      ready_.emplace_back(index, size);
    }
    changed_.notify_all();
    return true;
  }

  // Waits until the sink has seen everything given; its outcome.
  Status Finish() {
    if (worker_.joinable()) {
      {
        std::lock_guard lock(mu_);
        finished_ = true;
      }
      changed_.notify_all();
      worker_.join();
    }
    return failure_;
  }

 private:
  static constexpr std::size_t kBuffers = 3;

  void Run() {
    for (;;) {
      std::pair<std::size_t, std::size_t> piece;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
        if (ready_.empty()) return;
        piece = ready_.front();
        ready_.pop_front();
      }
      // Only this thread changes failure_ while it runs, so it can read it here without the lock.
      // After a failure the remaining pieces skip the sink, but their buffers are still freed so
      // that Take does not hang.
      Status taken = failure_ ? sink_({buffers_[piece.first].data(), piece.second}) : Ok();
      {
        std::lock_guard lock(mu_);
        if (!taken) failure_ = taken;
        free_.push_back(piece.first);
      }
      changed_.notify_all();
    }
  }

  const std::function<Status(ByteView)>& sink_;
  std::vector<SecureBytes> buffers_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::size_t> free_;
  std::deque<std::pair<std::size_t, std::size_t>> ready_;
  bool finished_ = false;
  Status failure_;
  std::thread worker_;
};

}  // namespace

Status OpenBlob(File& vault, std::int64_t offset, std::int64_t length, ByteView fileKey,
                const std::function<Status(ByteView)>& sink) {
  if (length < static_cast<std::int64_t>(kNonceSize + kTagSize) || offset < 0) return Fail(ErrBlobLength);
  auto start = static_cast<std::uint64_t>(offset);
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::array<std::uint8_t, kTagSize> tag{};
  if (auto read = vault.ReadExactAt(nonce, start); !read) return read;
  std::uint64_t cipherLength = static_cast<std::uint64_t>(length) - kNonceSize - kTagSize;
  // For offset 100 and length 33 the nonce is at 100, the 5 bytes of ciphertext at 112 and the tag
  // at 117.
  if (auto read = vault.ReadExactAt(tag, start + kNonceSize + cipherLength); !read) return read;

  CipherContext gcm = NewGcm(fileKey, nonce, false);
  if (!gcm) return Fail(ErrCipher);
  SinkStage stage(sink, cipherLength);
  // An empty blob of 28 bytes skips this loop: the sink is never called, but the tag is still
  // checked.
  for (std::uint64_t done = 0; done < cipherLength;) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(cipherLength - done, kChunkSize));
    std::size_t index = stage.Take();
    std::span<std::uint8_t> buffer = stage.Buffer(index).first(piece);
    // An early return is fine here: the destructor of stage joins the worker before the buffers go
    // away.
    if (auto read = vault.ReadExactAt(buffer, start + kNonceSize + done); !read) return read;
    int out = 0;
    // In place, while the piece is still in this core's cache; GCM's
    // plaintext is exactly as long as its ciphertext.
    if (EVP_DecryptUpdate(gcm.get(), buffer.data(), &out, buffer.data(), static_cast<int>(piece)) != 1) {
      return Fail(ErrCipher);
    }
    if (!stage.Give(index, static_cast<std::size_t>(out))) break;
    done += piece;
  }
  // The sink's error takes precedence. After one the loop may have stopped early, and the tag
  // could not match a partly decrypted stream.
  if (auto sunk = stage.Finish(); !sunk) return sunk;
  int out = 0;
  std::array<std::uint8_t, kTagSize> rest{};
  // The expected tag must be set before the final call, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(gcm.get(), rest.data(), &out) != 1) {
    return Fail(ErrAuthentication);
  }
  return Ok();
}

}  // namespace nivra::filestoreutils
