// Replacing the vault's header when the password changes, so that a crash or
// a power cut at any moment leaves a header that opens with the old password
// or with the new one, never neither. The header is the only sealed copy of
// the database key; nothing else of the vault changes.
//
// The write, in order (each step starts once the one before is durable):
//   1. the new header (same layout, kHeaderSize bytes) goes into the
//      replacement file beside the vault, which is synced, then its
//      directory;
//   2. it is written over the vault's first kHeaderSize bytes, which are
//      synced;
//   3. the replacement is removed and the directory synced.
// Until step 2 begins the vault's header is whole and old; while step 2 runs
// (and the vault's header may be torn) a whole new header lies beside it;
// after step 3 only the new header is left anywhere.
//
// The rule at unlock, with the password in hand (a header "opens" when its
// sealed key opens under the key the password derives with its salt):
//   - no replacement: the vault's header, as always;
//   - the replacement opens: the change is finished (steps 2 and 3 again,
//     from the replacement) and its key is the one; this covers a vault
//     header torn or already new;
//   - only the vault's header opens: the change never reached the vault's
//     header, so it is whole and old, and the replacement (whole or torn) is
//     removed;
//   - neither opens: a wrong password, and nothing is touched.
// A replacement that does not parse opens with nothing. A build that knows
// nothing of the replacement sees a finished change as an ordinary vault
// with the new password.
#pragma once

#include <filesystem>

#include "backend/base/bytes.h"
#include "backend/base/error.h"
#include "backend/core/modules/auth/authutils/nvault.h"

namespace nivra::authutils {

// The vault's path with ".new" appended.
std::filesystem::path GetNVaultReplacementPath();

bool NVaultReplacementExists();

// Step 1: the replacement file (owner-only, emptied first when it exists)
// holds the new header and is durable with its name.
Status WriteNVaultReplacement(ByteView salt, ByteView sealedKey);

// Steps 2 and 3: `header` over the vault's header, durable, then the
// replacement gone, durably. On failure the replacement is kept.
Status InstallNVaultReplacement(const NVaultHeader& header);

// Removes the replacement for good; a missing one is no failure.
Status DiscardNVaultReplacement();

}  // namespace nivra::authutils
