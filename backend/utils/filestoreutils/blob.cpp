#include "backend/utils/filestoreutils/blob.h"

#include <openssl/evp.h>

#include <array>

#include "backend/platform/random/random.h"
#include "backend/utils/genericutil/hex.h"

namespace nivra::filestoreutils {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kChunksInFlight = 4;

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

}  // namespace

struct BlobSealer::Crypto {
  DigestContext sha{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  CipherContext gcm{nullptr, EVP_CIPHER_CTX_free};
};

BlobSealer::BlobSealer(ByteView fileKey, std::optional<Placement> placement)
    : key_(fileKey.begin(), fileKey.end()), placement_(placement), crypto_(std::make_unique<Crypto>()) {
  for (std::size_t i = 0; i < kChunksInFlight; ++i) free_.push_back(std::make_unique<Chunk>());
  if (!crypto_->sha || EVP_DigestInit_ex(crypto_->sha.get(), EVP_sha256(), nullptr) != 1) {
    sealed_ = Fail(ErrCipher);
  }
  if (placement_) {
    sealedChunk_.resize(kChunkSize + kTagSize);
    if (auto drawn = platform::FillRandom(nonce_); !drawn) {
      sealed_ = Fail(drawn.error());
    } else {
      crypto_->gcm = NewGcm(key_, nonce_, true);
      if (!crypto_->gcm) sealed_ = Fail(ErrCipher);
    }
  }
  worker_ = std::thread([this] { Run(); });
}

BlobSealer::~BlobSealer() {
  if (worker_.joinable()) (void)Finish();
}

std::unique_ptr<Chunk> BlobSealer::TakeChunk() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !free_.empty(); });
  auto chunk = std::move(free_.back());
  free_.pop_back();
  chunk->length = 0;
  return chunk;
}

void BlobSealer::Push(std::unique_ptr<Chunk> chunk) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(chunk));
  }
  changed_.notify_all();
}

BlobSealer::Outcome BlobSealer::Finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  changed_.notify_all();
  worker_.join();

  Outcome outcome;
  outcome.bytes = bytes_;
  std::array<std::uint8_t, 32> digest{};
  if (EVP_DigestFinal_ex(crypto_->sha.get(), digest.data(), nullptr) == 1) outcome.sha256Hex = HexLower(digest);
  if (sealed_ && placement_ && bytes_ == placement_->writeLimit) sealed_ = WriteTagAndNonce();
  outcome.sealed = sealed_;
  return outcome;
}

void BlobSealer::Run() {
  for (;;) {
    std::unique_ptr<Chunk> chunk;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return !queue_.empty() || finished_; });
      if (queue_.empty()) return;
      chunk = std::move(queue_.front());
      queue_.pop_front();
    }
    Process(*chunk);
    {
      std::lock_guard lock(mu_);
      free_.push_back(std::move(chunk));
    }
    changed_.notify_all();
  }
}

void BlobSealer::Process(const Chunk& chunk) {
  ByteView data(chunk.bytes.data(), chunk.length);
  if (EVP_DigestUpdate(crypto_->sha.get(), data.data(), data.size()) != 1) sealed_ = Fail(ErrCipher);
  bytes_ += static_cast<std::int64_t>(data.size());
  if (!placement_ || !sealed_) return;
  std::int64_t room = placement_->writeLimit - written_;
  if (room <= 0) return;
  ByteView portion = data.first(static_cast<std::size_t>(std::min<std::int64_t>(room, data.size())));
  sealed_ = Seal(portion);
}

Status BlobSealer::Seal(ByteView plaintext) {
  int out = 0;
  if (EVP_EncryptUpdate(crypto_->gcm.get(), sealedChunk_.data(), &out, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1) {
    return Fail(ErrCipher);
  }
  auto position = static_cast<std::uint64_t>(placement_->offset) + kNonceSize + static_cast<std::uint64_t>(written_);
  if (auto wrote = placement_->vault->WriteAllAt({sealedChunk_.data(), static_cast<std::size_t>(out)}, position);
      !wrote) {
    return wrote;
  }
  written_ += out;
  return Ok();
}

Status BlobSealer::WriteTagAndNonce() {
  int out = 0;
  std::array<std::uint8_t, kTagSize> tag{};
  if (EVP_EncryptFinal_ex(crypto_->gcm.get(), sealedChunk_.data(), &out) != 1 || out != 0 ||
      EVP_CIPHER_CTX_ctrl(crypto_->gcm.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1) {
    return Fail(ErrCipher);
  }
  auto offset = static_cast<std::uint64_t>(placement_->offset);
  if (auto wrote = placement_->vault->WriteAllAt(nonce_, offset); !wrote) return wrote;
  return placement_->vault->WriteAllAt(tag, offset + kNonceSize + static_cast<std::uint64_t>(written_));
}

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
  SecureBytes sealed(std::min<std::uint64_t>(cipherLength, kChunkSize));
  SecureBytes plain(sealed.size() + kTagSize);
  for (std::uint64_t done = 0; done < cipherLength;) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(cipherLength - done, kChunkSize));
    if (auto read = vault.ReadExactAt({sealed.data(), piece}, start + kNonceSize + done); !read) return read;
    int out = 0;
    if (EVP_DecryptUpdate(gcm.get(), plain.data(), &out, sealed.data(), static_cast<int>(piece)) != 1) {
      return Fail(ErrCipher);
    }
    if (auto taken = sink({plain.data(), static_cast<std::size_t>(out)}); !taken) return taken;
    done += piece;
  }
  int out = 0;
  if (EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(gcm.get(), plain.data(), &out) != 1) {
    return Fail(ErrAuthentication);
  }
  return Ok();
}

}  // namespace nivra::filestoreutils
