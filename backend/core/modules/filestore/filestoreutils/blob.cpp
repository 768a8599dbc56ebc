#include "backend/core/modules/filestore/filestoreutils/blob.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "backend/base/hex.h"
#include "backend/platform/random/random.h"

namespace nivra::filestoreutils {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kChunksInFlight = 6;

const Error ErrCipher{"cipher failure"};
const Error ErrAuthentication{"message authentication failed"};
const Error ErrBlobLength{"blob shorter than its nonce and tag"};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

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

// A blob written through the page cache of a machine with little memory to
// spare would push out everything else cached, the database's pages among
// them; past an eighth of the memory a blob's written pages are dropped as
// it goes. Smaller blobs stay cached, as an export soon after reads them.
std::int64_t CachedBlobLimit() {
  static const std::int64_t limit = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::int64_t{1} << 30;
    return static_cast<std::int64_t>(pages) * pageSize / 8;
  }();
  return limit;
}

}  // namespace

struct BlobSealer::Crypto {
  DigestContext sha{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  CipherContext gcm{nullptr, EVP_CIPHER_CTX_free};
};

BlobWorkers::~BlobWorkers() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool BlobWorkers::Start() {
  std::lock_guard lock(mu_);
  if (running_) return true;
  for (int stage = 0; stage <= kSyncer; ++stage) {
    if (threads_[stage].joinable()) continue;
    try {
      threads_[stage] = std::thread([this, stage] { Run(stage); });
    } catch (const std::system_error&) {
      // Out of threads: those that started wait for the next try, and the
      // stores go on without them meanwhile.
      return false;
    }
  }
  running_ = true;
  return true;
}

void BlobWorkers::Post(int stage, Job job) {
  {
    std::lock_guard lock(mu_);
    queues_[stage].push_back(std::move(job));
  }
  changed_.notify_all();
}

void BlobWorkers::Run(int stage) {
  std::deque<Job>& queue = queues_[stage];
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return !queue.empty() || stopping_; });
      // A sealer waits for its chunks before it goes away, so none is left
      // in a queue when the owner stops the workers.
      if (queue.empty()) return;
      job = std::move(queue.front());
      queue.pop_front();
    }
    if (stage == kSyncer) {
      job.sealer->SyncBehind();
    } else if (job.sealer->Process(stage, *job.chunk)) {
      Post(stage + 1, std::move(job));
    } else {
      job.sealer->Return(std::move(job.chunk));
    }
  }
}

BlobSealer::BlobSealer(ByteView fileKey, std::optional<Placement> placement, BlobWorkers* workers,
                       std::int64_t expectedBytes)
    : key_(fileKey.begin(), fileKey.end()),
      placement_(placement),
      workers_(workers),
      // One byte more than expected, so that the end of the stream is seen
      // within the first chunk.
      firstChunk_(static_cast<std::size_t>(std::clamp<std::int64_t>(expectedBytes, 0, kChunkSize - 1) + 1)),
      crypto_(std::make_unique<Crypto>()) {
  if (!crypto_->sha || EVP_DigestInit_ex(crypto_->sha.get(), EVP_sha256(), nullptr) != 1) {
    hashed_ = Fail(ErrCipher);
  }
  if (placement_) {
    stages_ = kStages;
    dropBehind_ = placement_->writeLimit > CachedBlobLimit();
    if (auto drawn = platform::FillRandom(nonce_); !drawn) {
      sealed_ = Fail(drawn.error());
    } else {
      crypto_->gcm = NewGcm(key_, nonce_, true);
      if (!crypto_->gcm) sealed_ = Fail(ErrCipher);
    }
  }
}

BlobSealer::~BlobSealer() {
  if (!finished_) (void)Finish();
}

std::unique_ptr<Chunk> BlobSealer::TakeChunk() {
  std::unique_lock lock(mu_);
  // Chunks are made as the stream needs them: a small file uses one.
  if (free_.empty() && made_ < kChunksInFlight) {
    return std::make_unique<Chunk>(made_++ == 0 ? firstChunk_ : kChunkSize);
  }
  changed_.wait(lock, [&] { return !free_.empty(); });
  auto chunk = std::move(free_.back());
  free_.pop_back();
  chunk->length = 0;
  chunk->sealed = 0;
  return chunk;
}

void BlobSealer::Push(std::unique_ptr<Chunk> chunk) {
  if (workers_ == nullptr) {
    for (int stage = 0; stage < stages_ && Process(stage, *chunk); ++stage) {
    }
    std::lock_guard lock(mu_);
    free_.push_back(std::move(chunk));
    return;
  }
  {
    std::lock_guard lock(mu_);
    ++inFlight_;
  }
  workers_->Post(kHash, BlobWorkers::Job{this, std::move(chunk)});
}

void BlobSealer::Return(std::unique_ptr<Chunk> chunk) {
  // Notified under the lock: once Finish sees the last chunk back, the
  // sealer may go at once, and the worker must not touch it after this.
  std::lock_guard lock(mu_);
  free_.push_back(std::move(chunk));
  --inFlight_;
  changed_.notify_all();
}

BlobSealer::Outcome BlobSealer::Finish() {
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return inFlight_ == 0; });
    finished_ = true;
  }

  Outcome outcome;
  outcome.bytes = bytes_;
  std::array<std::uint8_t, 32> digest{};
  if (hashed_ && EVP_DigestFinal_ex(crypto_->sha.get(), digest.data(), nullptr) == 1) {
    outcome.sha256Hex = HexLower(digest);
  }
  Status sealed = !hashed_ ? hashed_ : !sealed_ ? sealed_ : !wrote_ ? wrote_ : syncedBehind_;
  if (sealed && placement_ && bytes_ == placement_->writeLimit) sealed = WriteTagAndNonce();
  outcome.sealed = sealed;
  return outcome;
}

bool BlobSealer::Process(int stage, Chunk& chunk) {
  if (stage == kHash) {
    Hash(chunk);
  } else if (stage == kSeal) {
    Seal(chunk);
  } else {
    Write(chunk);
  }
  return stage + 1 < stages_;
}

void BlobSealer::Hash(Chunk& chunk) {
  if (hashed_ && EVP_DigestUpdate(crypto_->sha.get(), chunk.bytes.data(), chunk.length) != 1) {
    hashed_ = Fail(ErrCipher);
  }
  bytes_ += static_cast<std::int64_t>(chunk.length);
}

void BlobSealer::Seal(Chunk& chunk) {
  chunk.sealed = 0;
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
  auto position = static_cast<std::uint64_t>(placement_->offset) + kNonceSize + static_cast<std::uint64_t>(written_);
  wrote_ = placement_->vault->WriteAllAt({chunk.bytes.data(), chunk.sealed}, position);
  if (!wrote_) return;
  // The disk starts on this chunk now rather than all at once in the sync
  // that ends the store.
  placement_->vault->StartWriteback(position, chunk.sealed);
  written_ += static_cast<std::int64_t>(chunk.sealed);
  // Writeback alone leaves the data in the disk's own cache, which the final
  // sync then has to empty while nothing else is left to do: for a blob of
  // 1 GiB that took most of a second after the last chunk. Synced as it
  // goes, the disk takes the blob while the stream is still coming, and
  // only the last stretch is left for the end. A sync still running is not
  // waited for; the next chunk asks again.
  if (workers_ != nullptr && placement_->syncBehind && written_ - syncAskedAt_ >= placement_->syncStride &&
      !syncing_.load()) {
    syncing_ = true;
    syncAskedAt_ = written_;
    {
      std::lock_guard lock(mu_);
      ++inFlight_;
    }
    workers_->Post(BlobWorkers::kSyncer, BlobWorkers::Job{this, nullptr});
  }
  // The pages written well before this chunk have reached the disk by now;
  // forgetting them lets the next chunks reuse the same memory instead of
  // taking fresh pages and making the kernel reclaim others (among them the
  // sender's file, when it sends from this machine) while the disk is busy.
  // Pages still being written are kept by the kernel; each stretch is
  // offered once more with the next, by when they are done.
  if (dropBehind_ && written_ - dropped_ > 2 * kDropLag) {
    const std::int64_t upTo = written_ - kDropLag;
    placement_->vault->DropCached(static_cast<std::uint64_t>(placement_->offset) + kNonceSize +
                                      static_cast<std::uint64_t>(droppedBefore_),
                                  static_cast<std::uint64_t>(upTo - droppedBefore_));
    droppedBefore_ = dropped_;
    dropped_ = upTo;
  }
}

void BlobSealer::SyncBehind() {
  Status synced = placement_->syncBehind(*placement_->vault);
  // A failed sync fails the blob, however the later ones go: the kernel
  // reports a failed writeback to each open file only once, so the store's
  // own sync on the same file might not hear of it.
  std::lock_guard lock(mu_);
  if (!synced && syncedBehind_) syncedBehind_ = std::move(synced);
  syncing_ = false;
  --inFlight_;
  changed_.notify_all();
}

Status BlobSealer::WriteTagAndNonce() {
  int out = 0;
  std::array<std::uint8_t, kTagSize> tag{};
  std::array<std::uint8_t, kTagSize> rest{};  // GCM leaves nothing for the end
  if (EVP_EncryptFinal_ex(crypto_->gcm.get(), rest.data(), &out) != 1 || out != 0 ||
      EVP_CIPHER_CTX_ctrl(crypto_->gcm.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1) {
    return Fail(ErrCipher);
  }
  auto offset = static_cast<std::uint64_t>(placement_->offset);
  if (auto wrote = placement_->vault->WriteAllAt(nonce_, offset); !wrote) return wrote;
  return placement_->vault->WriteAllAt(tag, offset + kNonceSize + static_cast<std::uint64_t>(written_));
}

namespace {

// Opens one blob in three stages that overlap: a reader thread reads the
// ciphertext pieces from the vault, the caller decrypts each in place, and a
// sink thread hands the plaintext on, in order. Reading, decrypting and
// writing each cost about as much as the others, so one after the other
// they would take the sum. A blob of one chunk is read and passed on in
// place, without threads, and so is every blob, chunk by chunk, when the two
// threads cannot be started.
class OpenPipeline {
 public:
  struct Piece {
    std::size_t index;
    std::size_t size;
  };

  OpenPipeline(File& vault, std::uint64_t start, std::uint64_t length, const std::function<Status(ByteView)>& sink)
      : vault_(vault), start_(start), length_(length), sink_(sink), threaded_(length > kPieceSize) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kPieceSize));
    for (std::size_t i = 0; i < (threaded_ ? kBuffers : 1); ++i) {
      buffers_.emplace_back(size);
      free_.push_back(i);
    }
    if (threaded_) StartThreads();
  }
  ~OpenPipeline() { (void)Finish(); }
  OpenPipeline(const OpenPipeline&) = delete;
  OpenPipeline& operator=(const OpenPipeline&) = delete;

  // The next piece of ciphertext as read; none after the last one, or once
  // reading or the sink has failed.
  std::optional<Piece> Next() {
    if (!threaded_) {
      if (inlineRead_ >= length_ || !outcome_) return std::nullopt;
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(length_ - inlineRead_, kPieceSize));
      outcome_ = vault_.ReadExactAt(std::span(buffers_[0].data(), size), start_ + inlineRead_);
      if (!outcome_) return std::nullopt;
      inlineRead_ += size;
      return Piece{0, size};
    }
    std::unique_lock lock(mu_);
    pieceRead_.wait(lock, [&] { return !read_.empty() || readerDone_ || !outcome_; });
    if (!outcome_ || read_.empty()) return std::nullopt;
    Piece piece = read_.front();
    read_.pop_front();
    return piece;
  }

  std::span<std::uint8_t> Buffer(Piece piece) { return std::span(buffers_[piece.index].data(), piece.size); }

  // Passes on a piece taken from Next, now plaintext.
  void Give(Piece piece) {
    if (!threaded_) {
      outcome_ = sink_({buffers_[piece.index].data(), piece.size});
      return;
    }
    {
      std::lock_guard lock(mu_);
      toSink_.push_back(piece);
    }
    pieceDecrypted_.notify_one();
  }

  // Waits until the sink has seen everything given; the first failure of
  // reading or of the sink.
  Status Finish() {
    if (threaded_ && !finished_) {
      {
        std::lock_guard lock(mu_);
        finished_ = true;
      }
      WakeAll();
      reader_.join();
      writer_.join();
    }
    return outcome_;
  }

 private:
  // Pieces of 256 KiB, sixteen in flight (the same 4 MiB as four chunks
  // would take): a piece is still in the caches when the next stage takes
  // it, and a stage that was held up catches up by whole pieces. With 1 MiB
  // pieces each stage met its data cold, and an export ran at 0.3 to 0.7 of
  // cp's rate as soon as the machine was busy.
  static constexpr std::size_t kBuffers = 16;
  static constexpr std::size_t kPieceSize = 256 << 10;

  void StartThreads() {
    try {
      reader_ = std::thread([this] { ReadAll(); });
      writer_ = std::thread([this] { SinkAll(); });
    } catch (const std::system_error&) {
      // Out of threads: the reader, if it started, is stopped before anything
      // reached the sink, and the caller's thread reads from the start.
      {
        std::lock_guard lock(mu_);
        finished_ = true;
      }
      WakeAll();
      if (reader_.joinable()) reader_.join();
      read_.clear();
      threaded_ = false;
    }
  }

  void ReadAll() {
    for (std::uint64_t done = 0; done < length_;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mu_);
        bufferFree_.wait(lock, [&] { return !free_.empty() || finished_ || !outcome_; });
        if (finished_ || !outcome_) break;
        index = free_.back();
        free_.pop_back();
      }
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(length_ - done, kPieceSize));
      Status read = vault_.ReadExactAt(std::span(buffers_[index].data(), size), start_ + done);
      {
        std::lock_guard lock(mu_);
        if (!read) {
          if (outcome_) outcome_ = read;
        } else {
          read_.push_back({index, size});
        }
      }
      if (!read) {
        WakeAll();
        break;
      }
      pieceRead_.notify_one();
      done += size;
    }
    {
      std::lock_guard lock(mu_);
      readerDone_ = true;
    }
    pieceRead_.notify_one();
  }

  void SinkAll() {
    for (;;) {
      Piece piece{};
      bool failed = false;
      {
        std::unique_lock lock(mu_);
        pieceDecrypted_.wait(lock, [&] { return !toSink_.empty() || finished_; });
        if (toSink_.empty()) return;
        piece = toSink_.front();
        toSink_.pop_front();
        failed = !outcome_;
      }
      // After a failure nothing more reaches the sink.
      Status taken = failed ? Ok() : sink_({buffers_[piece.index].data(), piece.size});
      {
        std::lock_guard lock(mu_);
        if (!taken && outcome_) outcome_ = taken;
        free_.push_back(piece.index);
      }
      if (!taken) {
        WakeAll();
      } else {
        bufferFree_.notify_one();
      }
    }
  }

  File& vault_;
  const std::uint64_t start_;
  const std::uint64_t length_;
  const std::function<Status(ByteView)>& sink_;
  bool threaded_;
  std::vector<SecureBytes> buffers_;
  // Each stage waits on a variable of its own and is woken alone when its
  // input arrives: one shared variable woke all three stages at every
  // piece, and on a busy or small machine the waker lost its core to them.
  void WakeAll() {
    pieceRead_.notify_all();
    pieceDecrypted_.notify_all();
    bufferFree_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable pieceRead_;       // the decrypter's: read_, readerDone_, a failure
  std::condition_variable pieceDecrypted_;  // the sink's: toSink_, finished_
  std::condition_variable bufferFree_;      // the reader's: free_, finished_, a failure
  std::vector<std::size_t> free_;
  std::deque<Piece> read_;
  std::deque<Piece> toSink_;
  bool readerDone_ = false;
  bool finished_ = false;
  std::uint64_t inlineRead_ = 0;  // without threads: how far Next has read
  Status outcome_;
  std::thread reader_;
  std::thread writer_;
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
  if (auto read = vault.ReadExactAt(tag, start + kNonceSize + cipherLength); !read) return read;

  CipherContext gcm = NewGcm(fileKey, nonce, false);
  if (!gcm) return Fail(ErrCipher);
  OpenPipeline pipeline(vault, start + kNonceSize, cipherLength, sink);
  while (auto piece = pipeline.Next()) {
    std::span<std::uint8_t> buffer = pipeline.Buffer(*piece);
    int out = 0;
    // In place: GCM's plaintext is exactly as long as its ciphertext.
    if (EVP_DecryptUpdate(gcm.get(), buffer.data(), &out, buffer.data(), static_cast<int>(buffer.size())) != 1 ||
        static_cast<std::size_t>(out) != buffer.size()) {
      (void)pipeline.Finish();
      return Fail(ErrCipher);
    }
    pipeline.Give(*piece);
  }
  if (auto opened = pipeline.Finish(); !opened) return opened;
  int out = 0;
  std::array<std::uint8_t, kTagSize> rest{};
  if (EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(gcm.get(), rest.data(), &out) != 1) {
    return Fail(ErrAuthentication);
  }
  return Ok();
}

}  // namespace nivra::filestoreutils
