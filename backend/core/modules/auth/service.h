// The password and key service: the only holder of the database key.
//
// The password, through Argon2id with the vault's salt, gives a password key
// that seals a random 32-byte database key; salt and sealed key live in the
// vault header. Changing the password seals the same key anew; see
// authutils/nvault_change.h for how the header is replaced and what unlocking
// does with a change that was cut short. There is no recovery.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "backend/base/error.h"
#include "backend/core/modules/auth/authutils/database_key.h"
#include "backend/core/modules/auth/authutils/nvault.h"
#include "backend/platform/context/app_context.h"

namespace nivra::auth {

using authutils::DatabaseKey;

inline const Error ErrPasswordTooShort{"password must be at least 6 characters"};
inline const Error ErrPasswordTooLong{"password must not exceed 1000 characters"};
inline const Error ErrCreatePassword{"create password failed"};
inline const Error ErrDecryptDatabase{"failed to decrypt database"};
inline const Error ErrInvalidPassword{"invalid password"};
inline const Error ErrInitialization{"initialization failed"};
inline const Error ErrChangePassword{"change password failed"};
inline const Error ErrSessionLocked{"database is locked"};
// CreatePassword refuses to replace a vault that exists.
using authutils::ErrVaultExists;

inline constexpr std::size_t kMinPasswordBytes = 6;
inline constexpr std::size_t kMaxPasswordBytes = 1000;

class Service {
 public:
  virtual ~Service() = default;

  // Creates the vault's directory and the temporary directory (mode 0700).
  virtual Status Initialize(std::shared_ptr<platform::AppContext> ctx) = 0;
  // True exactly when the vault path does not exist.
  virtual bool IsFirstTimeSetup() = 0;
  virtual Status CreatePassword(std::string_view password) = 0;
  // Unlocks: derives the password key and opens the sealed database key,
  // finishing or discarding a change that was cut short.
  virtual Status DecryptDatabaseKey(std::string_view password) = 0;
  // While unlocked: checks `current` as unlocking does (its errors), `next`
  // as CreatePassword does (its errors), and seals the session's key under
  // `next` with a fresh salt. The session stays unlocked, failed or not.
  virtual Status ChangePassword(std::string_view current, std::string_view next) = 0;
  // The service's own key object, shared, not copied; "database is locked"
  // while locked.
  virtual Result<std::shared_ptr<const DatabaseKey>> GetDBKey() = 0;
  // Zeroes the key in place and locks.
  virtual void ClearSession() = 0;
};

// Called on the changing thread once a password change has sealed the new
// header, right before its first write to disk. A crash test holds the change
// there, so that it can kill it inside the few milliseconds of its writes.
using BeforeHeaderWrites = std::function<void()>;

std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx, BeforeHeaderWrites beforeWrites = {});

}  // namespace nivra::auth
