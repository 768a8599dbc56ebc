#include "backend/core/modules/auth/authutils/nvault.h"

#include <fcntl.h>

#include <array>
#include <cstring>
#include <limits>

#include "backend/base/devlog/log.h"
#include "backend/base/narrow_create.h"
#include "backend/base/regular_file.h"
#include "backend/core/modules/auth/authutils/path.h"

namespace nivra::authutils {
namespace {

const Error ErrFieldTooLong{"header field too long"};

constexpr devlog::Logger log{"vault"};

// Callers learn only that the header is unusable; the log keeps why, so that
// a read error of the disk is not mistaken for damage in the field.
Error Corrupted(std::string_view step, const std::filesystem::path& path, const Error& cause) {
  log.Error("vault header %s unusable at %s: %v", path, step, cause);
  return ErrCorruptedHeader;
}

void AppendLength(Bytes& out, std::uint32_t length) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
}

// Appends the 4-byte length and the bytes; returns how many bytes that was.
Result<std::size_t> writeLengthAndData(Bytes& out, ByteView data) {
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return Fail(ErrFieldTooLong);
  AppendLength(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return 4 + data.size();
}

// Reads one length-prefixed field. The length is checked against what the
// file still holds before any memory is reserved for it.
Result<Bytes> readLengthPrefixedData(File& file, std::uint64_t fileSize) {
  std::array<std::uint8_t, 4> prefix{};
  if (auto read = file.ReadExact(prefix); !read) return Fail(read.error());
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | prefix[static_cast<std::size_t>(i)];
  auto position = file.Position();
  if (!position) return Fail(position.error());
  if (length > fileSize - *position) return Fail(ErrCorruptedHeader);
  Bytes data(length);
  if (auto read = file.ReadExact(data); !read) return Fail(read.error());
  return data;
}

}  // namespace

Result<Bytes> EncodeNVaultHeader(ByteView salt, ByteView sealedKey) {
  Bytes header;
  header.reserve(kHeaderSize);
  header.push_back(kNVaultVersion);
  std::size_t written = 1;
  for (ByteView field : {salt, sealedKey}) {
    auto count = writeLengthAndData(header, field);
    if (!count) return Fail(count.error());
    written += *count;
  }
  if (written < kHeaderSize) header.resize(kHeaderSize, 0);
  return header;
}

Status InitializeNVaultHeader(ByteView salt, ByteView sealedKey) {
  auto header = EncodeNVaultHeader(salt, sealedKey);
  if (!header) return Fail(header.error());
  std::filesystem::path path = GetNVaultPath();
  auto file = NarrowCreateNew(path);
  if (!file) return Fail(file.error() == ErrExist ? ErrVaultExists : file.error());

  if (auto wrote = file->WriteAll(*header); !wrote) return wrote;
  // The header holds the only sealed copy of the database key: it must be on
  // disk before any file is stored under that key.
  if (auto synced = file->Sync(); !synced) return synced;
  (void)file->Close();
  if (auto dir = File::Open(path.parent_path().empty() ? "." : path.parent_path(),
                            O_RDONLY | O_DIRECTORY)) {
    (void)dir->Sync();
  }
  return Ok();
}

Result<NVaultHeader> ReadNVaultHeader() { return ReadNVaultHeader(GetNVaultPath()); }

Result<NVaultHeader> ReadNVaultHeader(const std::filesystem::path& path) {
  auto file = OpenRegularFile(path, O_RDONLY);
  if (!file) return Fail(file.error() == ErrNotExist ? ErrNVaultNotFound : file.error());

  auto size = file->Size();
  if (!size) return Fail(Corrupted("size", path, size.error()));
  std::array<std::uint8_t, 1> version{};
  if (auto read = file->ReadExact(version); !read) return Fail(Corrupted("version", path, read.error()));
  if (version[0] != kNVaultVersion) {
    log.Error("vault header %s has version %d, not %d", path, version[0], kNVaultVersion);
    return Fail(ErrUnsupportedVersion);
  }

  NVaultHeader header;
  auto salt = readLengthPrefixedData(*file, *size);
  if (!salt) return Fail(Corrupted("salt", path, salt.error()));
  auto sealedKey = readLengthPrefixedData(*file, *size);
  if (!sealedKey) return Fail(Corrupted("sealed key", path, sealedKey.error()));
  header.salt = std::move(*salt);
  header.sealedKey = std::move(*sealedKey);
  return header;
}

}  // namespace nivra::authutils
