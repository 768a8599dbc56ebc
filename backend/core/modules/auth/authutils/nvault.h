// The vault's 256-byte header: version byte 1, the Argon2 salt and the sealed
// database key, each behind a 4-byte little-endian length, then zero padding.
// Sealed file blobs follow it.
#pragma once

#include <cstddef>
#include <filesystem>

#include "backend/base/bytes.h"
#include "backend/base/error.h"

namespace nivra::authutils {

inline constexpr std::size_t kHeaderSize = 256;
inline constexpr std::uint8_t kNVaultVersion = 1;

inline const Error ErrNVaultNotFound{"nvault file not found"};
inline const Error ErrCorruptedHeader{"corrupted nvault header"};
inline const Error ErrUnsupportedVersion{"unsupported nvault version"};
// The header is written once per vault; an existing vault is never replaced.
inline const Error ErrVaultExists{"vault already exists"};

struct NVaultHeader {
  Bytes salt;
  Bytes sealedKey;
};

// The header's bytes: kHeaderSize of them, the fields followed by zeros.
Result<Bytes> EncodeNVaultHeader(ByteView salt, ByteView sealedKey);

// Creates the vault file at GetNVaultPath (owner-only, never over an existing
// one) and writes the header.
Status InitializeNVaultHeader(ByteView salt, ByteView sealedKey);

// Reads the header at the start of the vault, or of another file laid out
// the same way (a replacement header, see nvault_change.h).
Result<NVaultHeader> ReadNVaultHeader();
Result<NVaultHeader> ReadNVaultHeader(const std::filesystem::path& path);

}  // namespace nivra::authutils
