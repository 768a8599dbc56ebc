#include "backend/core/modules/auth/service.h"

#include <sys/stat.h>

#include <argon2.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "backend/platform/fs/directories.h"
#include "backend/platform/random/random.h"
#include "backend/utils/authutils/encryption.h"
#include "backend/utils/authutils/path.h"
#include "backend/utils/devlog/log.h"
#include "backend/utils/genericutil/bytes.h"
#include "backend/utils/genericutil/scope_guard.h"

namespace nivra::auth {
namespace {

constexpr devlog::Logger log{"auth"};

// Argon2id, version 0x13, the same for creation and verification.
constexpr std::uint32_t kTimeCost = 3;
constexpr std::uint32_t kMemoryCostKiB = 64 * 1024;
constexpr std::uint32_t kParallelism = 4;
constexpr std::size_t kSaltSize = 16;

Result<SecureBytes> DerivePasswordKey(std::string_view password, ByteView salt) {
  SecureBytes key(DatabaseKey::kSize);
  int rc = argon2id_hash_raw(kTimeCost, kMemoryCostKiB, kParallelism, password.data(), password.size(),
                             salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return Fail(Error(argon2_error_message(rc)));
  return key;
}

class service final : public Service {
 public:
  explicit service(std::shared_ptr<platform::AppContext> ctx)
      : ctx_(std::move(ctx)),
        nvaultPath_(authutils::GetNVaultPath()),
        databasePath_(authutils::GetDatabasePath()) {}

  Status Initialize(std::shared_ptr<platform::AppContext> ctx) override {
    {
      std::lock_guard lock(mu_);
      ctx_ = std::move(ctx);
    }
    if (auto made = platform::MakeDirectories(nvaultPath_.parent_path()); !made) {
      log("failed to create vault directory: %w", made.error());
      return Fail(ErrInitialization);
    }
    if (auto made = platform::MakeDirectories(authutils::GetTempDir()); !made) {
      log("failed to create temp directory: %w", made.error());
      return Fail(ErrInitialization);
    }
    log("Auth service initialized");
    return Ok();
  }

  bool IsFirstTimeSetup() override {
    struct stat st {};
    return ::stat(nvaultPath_.c_str(), &st) != 0 && errno == ENOENT;
  }

  Status CreatePassword(std::string_view password) override {
    if (password.size() < kMinPasswordBytes) return Fail(ErrPasswordTooShort);
    if (password.size() > kMaxPasswordBytes) return Fail(ErrPasswordTooLong);
    // Answer before the costly derivation; the exclusive create of the header
    // still guards against a vault appearing in the meantime.
    if (!IsFirstTimeSetup()) return Fail(ErrVaultExists);

    std::array<std::uint8_t, DatabaseKey::kSize> databaseKey{};
    ScopeGuard wipeDatabaseKey([&] { SecureZeroMemory(databaseKey.data(), databaseKey.size()); });
    if (auto drawn = platform::FillRandom(databaseKey); !drawn) {
      log("failed to generate database key: %w", drawn.error());
      return Fail(ErrCreatePassword);
    }

    std::array<std::uint8_t, kSaltSize> salt{};
    if (auto drawn = platform::FillRandom(salt); !drawn) {
      log("failed to hash password: %w", drawn.error());
      return Fail(ErrCreatePassword);
    }
    auto passwordKey = DerivePasswordKey(password, salt);
    if (!passwordKey) {
      log("failed to hash password: %w", passwordKey.error());
      return Fail(ErrCreatePassword);
    }
    ScopeGuard wipePasswordKey([&] { SecureZeroMemory(*passwordKey); });

    auto sealedKey = authutils::EncryptData(databaseKey, *passwordKey);
    if (!sealedKey) {
      log("failed to encrypt database key: %w", sealedKey.error());
      return Fail(ErrCreatePassword);
    }
    if (auto written = authutils::InitializeNVaultHeader(salt, *sealedKey); !written) {
      log("failed to initialize nvault header: %w", written.error());
      if (written.error() == ErrVaultExists) return Fail(ErrVaultExists);
      return Fail(ErrCreatePassword);
    }

    StoreKey(databaseKey);
    log("Password created successfully");
    return Ok();
  }

  Status DecryptDatabaseKey(std::string_view password) override {
    log("Verifying password");
    if (password.size() > kMaxPasswordBytes) return Fail(ErrPasswordTooLong);

    auto header = authutils::ReadNVaultHeader();
    if (!header) {
      log("error reading nvault header %v", header.error());
      return Fail(ErrDecryptDatabase);
    }
    auto passwordKey = DerivePasswordKey(password, header->salt);
    if (!passwordKey) {
      log("failed to derive key: %w", passwordKey.error());
      return Fail(ErrDecryptDatabase);
    }
    ScopeGuard wipePasswordKey([&] { SecureZeroMemory(*passwordKey); });

    auto opened = authutils::DecryptData(header->sealedKey, *passwordKey);
    // A sealed key of another length cannot be a database key; it is treated
    // like a damaged one.
    if (!opened || opened->size() != DatabaseKey::kSize) {
      log("Invalid password");
      return Fail(ErrInvalidPassword);
    }
    StoreKey(std::span<const std::uint8_t, DatabaseKey::kSize>(opened->data(), DatabaseKey::kSize));
    log("Password verified successfully");
    return Ok();
  }

  Result<std::shared_ptr<const DatabaseKey>> GetDBKey() override {
    std::lock_guard lock(mu_);
    if (!isUnlocked_ || !databaseKey_) return Fail(Error("database is locked"));
    return std::shared_ptr<const DatabaseKey>(databaseKey_);
  }

  void ClearSession() override {
    std::lock_guard lock(mu_);
    if (databaseKey_) {
      databaseKey_->Wipe();
      databaseKey_.reset();
    }
    isUnlocked_ = false;
    log("Session cleared");
  }

 private:
  // A key held already is overwritten in place, never replaced, so that every
  // holder keeps seeing the one object that ClearSession will zero.
  void StoreKey(std::span<const std::uint8_t, DatabaseKey::kSize> key) {
    std::lock_guard lock(mu_);
    if (databaseKey_) {
      databaseKey_->Assign(key);
    } else {
      databaseKey_ = std::make_shared<DatabaseKey>(key);
    }
    isUnlocked_ = true;
  }

  std::mutex mu_;
  std::shared_ptr<platform::AppContext> ctx_;
  const std::filesystem::path nvaultPath_;
  const std::filesystem::path databasePath_;  // kept for reference
  std::shared_ptr<DatabaseKey> databaseKey_;
  bool isUnlocked_ = false;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx) {
  return std::make_shared<service>(std::move(ctx));
}

}  // namespace nivra::auth
