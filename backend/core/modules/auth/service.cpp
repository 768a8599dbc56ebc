#include "backend/core/modules/auth/service.h"

#include <sys/stat.h>

#include <argon2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include "backend/base/bytes.h"
#include "backend/base/devlog/log.h"
#include "backend/base/scope_guard.h"
#include "backend/core/modules/auth/authutils/encryption.h"
#include "backend/core/modules/auth/authutils/nvault_change.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/platform/fs/directories.h"
#include "backend/platform/random/random.h"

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

// The database key that `header` seals under `password`; ErrInvalidPassword
// when it does not open.
Result<SecureBytes> Unseal(const authutils::NVaultHeader& header, std::string_view password) {
  auto passwordKey = DerivePasswordKey(password, header.salt);
  if (!passwordKey) {
    log.Error("failed to derive key: %w", passwordKey.error());
    return Fail(ErrDecryptDatabase);
  }
  ScopeGuard wipePasswordKey([&] { SecureZeroMemory(*passwordKey); });
  auto opened = authutils::DecryptData(header.sealedKey, *passwordKey);
  // A sealed key of another length cannot be a database key; it is treated
  // like a damaged one.
  if (!opened || opened->size() != DatabaseKey::kSize) return Fail(ErrInvalidPassword);
  return std::move(*opened);
}

// The unlock rule of authutils/nvault_change.h: the replacement header left
// by a change cut short wins when the password opens it, and the change is
// finished; otherwise the vault's own header decides, and the replacement is
// dropped once the password has opened that header.
Result<SecureBytes> OpenVault(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) return Fail(ErrPasswordTooLong);
  auto header = authutils::ReadNVaultHeader();
  if (!header && header.error() == authutils::ErrNVaultNotFound) {
    log.Error("error reading nvault header %v", header.error());
    return Fail(ErrDecryptDatabase);
  }
  const bool replacementFound = authutils::NVaultReplacementExists();
  if (replacementFound) {
    auto replacement = authutils::ReadNVaultHeader(authutils::GetNVaultReplacementPath());
    if (!replacement) log.Warn("the header of an unfinished password change is unreadable: %v", replacement.error());
    if (replacement) {
      auto key = Unseal(*replacement, password);
      if (key) {
        if (auto installed = authutils::InstallNVaultReplacement(*replacement); !installed) {
          log.Error("failed to finish the password change: %w", installed.error());
        } else {
          log("Finished a password change that had been cut short");
        }
        return key;
      }
      if (key.error() != ErrInvalidPassword) return key;
    }
  }
  if (!header) {
    log.Error("error reading nvault header %v", header.error());
    return Fail(replacementFound ? ErrInvalidPassword : ErrDecryptDatabase);
  }
  auto key = Unseal(*header, password);
  if (!key) return key;
  if (replacementFound) {
    if (auto discarded = authutils::DiscardNVaultReplacement(); !discarded) {
      log.Error("failed to remove the header of an unfinished password change: %w", discarded.error());
    } else {
      log("Dropped a password change that had been cut short");
    }
  }
  return key;
}

class service final : public Service {
 public:
  service(std::shared_ptr<platform::AppContext> ctx, BeforeHeaderWrites beforeWrites)
      : ctx_(std::move(ctx)),
        beforeWrites_(std::move(beforeWrites)),
        nvaultPath_(authutils::GetNVaultPath()),
        databasePath_(authutils::GetDatabasePath()) {}

  Status Initialize(std::shared_ptr<platform::AppContext> ctx) override {
    {
      std::lock_guard lock(mu_);
      ctx_ = std::move(ctx);
    }
    if (auto made = platform::MakeDirectories(nvaultPath_.parent_path()); !made) {
      log.Error("failed to create vault directory: %w", made.error());
      return Fail(ErrInitialization);
    }
    if (auto made = platform::MakeDirectories(authutils::GetTempDir()); !made) {
      log.Error("failed to create temp directory: %w", made.error());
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
      log.Error("failed to generate database key: %w", drawn.error());
      return Fail(ErrCreatePassword);
    }

    std::array<std::uint8_t, kSaltSize> salt{};
    if (auto drawn = platform::FillRandom(salt); !drawn) {
      log.Error("failed to hash password: %w", drawn.error());
      return Fail(ErrCreatePassword);
    }
    auto passwordKey = DerivePasswordKey(password, salt);
    if (!passwordKey) {
      log.Error("failed to hash password: %w", passwordKey.error());
      return Fail(ErrCreatePassword);
    }
    ScopeGuard wipePasswordKey([&] { SecureZeroMemory(*passwordKey); });

    auto sealedKey = authutils::EncryptData(databaseKey, *passwordKey);
    if (!sealedKey) {
      log.Error("failed to encrypt database key: %w", sealedKey.error());
      return Fail(ErrCreatePassword);
    }
    if (auto written = authutils::InitializeNVaultHeader(salt, *sealedKey); !written) {
      log.Error("failed to initialize nvault header: %w", written.error());
      if (written.error() == ErrVaultExists) return Fail(ErrVaultExists);
      return Fail(ErrCreatePassword);
    }

    StoreKey(databaseKey);
    log("Password created successfully");
    return Ok();
  }

  Status DecryptDatabaseKey(std::string_view password) override {
    log("Verifying password");
    auto opened = OpenVault(password);
    if (!opened) {
      if (opened.error() == ErrInvalidPassword) log.Warn("Invalid password");
      return Fail(opened.error());
    }
    StoreKey(std::span<const std::uint8_t, DatabaseKey::kSize>(opened->data(), DatabaseKey::kSize));
    log("Password verified successfully");
    return Ok();
  }

  Status ChangePassword(std::string_view current, std::string_view next) override {
    std::shared_ptr<const DatabaseKey> sessionKey;
    {
      std::lock_guard lock(mu_);
      if (!isUnlocked_ || !databaseKey_) return Fail(ErrSessionLocked);
      sessionKey = databaseKey_;
    }
    auto opened = OpenVault(current);
    if (!opened) return Fail(opened.error());
    if (next.size() < kMinPasswordBytes) return Fail(ErrPasswordTooShort);
    if (next.size() > kMaxPasswordBytes) return Fail(ErrPasswordTooLong);
    // A replacement that could be neither finished nor dropped may be the
    // only whole header there is: it is never written over.
    if (authutils::NVaultReplacementExists()) {
      log.Error("a password change cut short is still unresolved");
      return Fail(ErrChangePassword);
    }
    // The vault on disk must be the session's: sealing its key for another
    // vault would lock the user out of this one.
    const bool sameKey = sessionKey->Use(
        [&](auto bytes) { return std::equal(bytes.begin(), bytes.end(), opened->begin(), opened->end()); });
    if (!sameKey) {
      log.Error("the vault on disk is not the one unlocked");
      return Fail(ErrChangePassword);
    }

    std::array<std::uint8_t, kSaltSize> salt{};
    if (auto drawn = platform::FillRandom(salt); !drawn) {
      log.Error("failed to draw a salt: %w", drawn.error());
      return Fail(ErrChangePassword);
    }
    auto passwordKey = DerivePasswordKey(next, salt);
    if (!passwordKey) {
      log.Error("failed to hash password: %w", passwordKey.error());
      return Fail(ErrChangePassword);
    }
    ScopeGuard wipePasswordKey([&] { SecureZeroMemory(*passwordKey); });
    auto sealedKey = authutils::EncryptData(*opened, *passwordKey);
    if (!sealedKey) {
      log.Error("failed to encrypt database key: %w", sealedKey.error());
      return Fail(ErrChangePassword);
    }
    if (beforeWrites_) beforeWrites_();
    if (auto written = authutils::WriteNVaultReplacement(salt, *sealedKey); !written) {
      log.Error("failed to write the new header: %w", written.error());
      // Not yet in the vault: the old header is whole and stays the one.
      (void)authutils::DiscardNVaultReplacement();
      return Fail(ErrChangePassword);
    }
    authutils::NVaultHeader header{Bytes(salt.begin(), salt.end()), std::move(*sealedKey)};
    if (auto installed = authutils::InstallNVaultReplacement(header); !installed) {
      // The replacement stays: the next unlock finishes the change with the
      // new password, or drops it with the old one.
      log.Error("failed to put the new header in place: %w", installed.error());
      return Fail(ErrChangePassword);
    }
    log("Password changed");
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
  const BeforeHeaderWrites beforeWrites_;
  const std::filesystem::path nvaultPath_;
  const std::filesystem::path databasePath_;  // kept for reference
  std::shared_ptr<DatabaseKey> databaseKey_;
  bool isUnlocked_ = false;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx, BeforeHeaderWrites beforeWrites) {
  return std::make_shared<service>(std::move(ctx), std::move(beforeWrites));
}

}  // namespace nivra::auth
