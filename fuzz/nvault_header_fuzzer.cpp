// The vault header reader on arbitrary file contents: it never crashes,
// never reserves memory the file cannot back, and reads exactly the fields a
// reader written independently here finds.
#include <optional>

#include "backend/core/modules/auth/authutils/nvault.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "fuzz/support.h"

namespace {

using namespace nivra;

struct ReferenceReading {
  std::optional<Error> error;
  authutils::NVaultHeader header;
};

// Version byte 1, then two fields of a 4-byte little-endian length and that
// many bytes; whatever follows is not the header's.
ReferenceReading Reference(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return {authutils::ErrCorruptedHeader, {}};
  if (data[0] != authutils::kNVaultVersion) return {authutils::ErrUnsupportedVersion, {}};
  std::size_t at = 1;
  Bytes fields[2];
  for (Bytes& field : fields) {
    if (size - at < 4) return {authutils::ErrCorruptedHeader, {}};
    std::uint64_t length = std::uint64_t{data[at]} | std::uint64_t{data[at + 1]} << 8 |
                           std::uint64_t{data[at + 2]} << 16 | std::uint64_t{data[at + 3]} << 24;
    at += 4;
    if (length > size - at) return {authutils::ErrCorruptedHeader, {}};
    field.assign(data + at, data + at + length);
    at += static_cast<std::size_t>(length);
  }
  return {std::nullopt, {fields[0], fields[1]}};
}

const std::filesystem::path& VaultPath() {
  static const std::filesystem::path path = [] {
    std::filesystem::path dir = fuzz::ScratchDir() / "vault";
    std::filesystem::create_directories(dir / "Nivra");
    authutils::dataFileLookup = [dir](std::string_view relative) -> Result<std::filesystem::path> {
      return dir / relative;
    };
    return authutils::GetNVaultPath();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::WriteFile(VaultPath(), fuzz::AsText(data, size));
  auto header = authutils::ReadNVaultHeader();
  ReferenceReading expected = Reference(data, size);
  if (expected.error) {
    FUZZ_CHECK(!header.has_value());
    FUZZ_CHECK(header.error() == *expected.error);
  } else {
    FUZZ_CHECK(header.has_value());
    FUZZ_CHECK(header->salt == expected.header.salt);
    FUZZ_CHECK(header->sealedKey == expected.header.sealedKey);
  }
  return 0;
}
