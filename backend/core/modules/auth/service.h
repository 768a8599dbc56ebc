// The password and key service: the only holder of the database key.
//
// The password, through Argon2id with the vault's salt, gives a password key
// that seals a random 32-byte database key; salt and sealed key live in the
// vault header. There is no password change and no recovery.
#pragma once

#include <memory>
#include <string_view>

#include "backend/utils/authutils/database_key.h"
#include "backend/platform/context/app_context.h"
#include "backend/utils/authutils/nvault.h"
#include "backend/utils/genericutil/error.h"

namespace nivra::auth {

using authutils::DatabaseKey;

inline const Error ErrPasswordTooShort{"password must be at least 6 characters"};
inline const Error ErrPasswordTooLong{"password must not exceed 1000 characters"};
inline const Error ErrCreatePassword{"create password failed"};
inline const Error ErrDecryptDatabase{"failed to decrypt database"};
inline const Error ErrInvalidPassword{"invalid password"};
inline const Error ErrInitialization{"initialization failed"};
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
  // Unlocks: derives the password key and opens the sealed database key.
  virtual Status DecryptDatabaseKey(std::string_view password) = 0;
  // The service's own key object, shared, not copied; "database is locked"
  // while locked.
  virtual Result<std::shared_ptr<const DatabaseKey>> GetDBKey() = 0;
  // Zeroes the key in place and locks.
  virtual void ClearSession() = 0;
};

std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx);

}  // namespace nivra::auth
