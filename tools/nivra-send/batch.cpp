/*
 * Expands a list of paths into the regular files to send, and describes a single file by id, name,
 * size, type and SHA-256 digest. CollectFiles looks only at file status and directory listings,
 * while DescribeFile opens its file and reads it through, so unreadable content shows up only
 * there. Either one stops at its first error and returns no partial result.
 */
#include "tools/nivra-send/batch.h"

#include <fcntl.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "backend/base/file.h"
#include "backend/base/hex.h"
#include "backend/platform/mime/content_types.h"
#include "backend/platform/random/uuid.h"
#include "tools/nivra-send/piece_reader.h"

namespace nivra::send {
namespace {

namespace fs = std::filesystem;

Error Named(const Error& kind, const fs::path& path) { return Error::Describe(kind, kind.Text() + ": " + path.string()); }

Result<std::vector<fs::path>> FilesBelow(const fs::path& directory) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With no options set, links to directories are not entered and a directory that may not be read
  // is an error, not skipped.
  fs::recursive_directory_iterator it(directory, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Kept apart from ec so that one entry without a readable status, such as a dangling link, is
    // left out without ending the walk.
    std::error_code statusError;
    if (it->is_regular_file(statusError)) files.push_back(it->path());
  }
  if (ec) return Fail(Error::Describe(ErrUnreadable, "cannot list " + directory.string() + ": " + ec.message()));
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}


}  // namespace

// Keeps the order of the arguments and sorts only within each directory: "b.txt" and a directory
// "d" holding z and a give b.txt, d/a, d/z. A file reached twice is listed twice, and an empty
// directory adds nothing.
Result<std::vector<fs::path>> CollectFiles(std::span<const fs::path> paths) {
  std::vector<fs::path> files;
  for (const auto& path : paths) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return Fail(Named(ErrNoSuchFile, path));
    if (fs::is_regular_file(status)) {
      files.push_back(path);
    } else if (fs::is_directory(status)) {
      auto below = FilesBelow(path);
      if (!below) return Fail(below.error());
      files.insert(files.end(), below->begin(), below->end());
    } else {
      return Fail(Named(ErrNotRegularFile, path));
    }
  }
  return files;
}

Result<OutgoingFile> DescribeFile(const fs::path& path) {
  auto file = File::Open(path, O_RDONLY);
  if (!file) return Fail(Error::Describe(ErrUnreadable, file.error().Text()));
  ::posix_fadvise(file->Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return Fail(Error::Describe(ErrUnreadable, "cannot start a SHA-256 digest"));
  }
  // The size when the file was opened is the size announced: a file that
  // shrinks while it is hashed fails here, and one that grows is sent as it
  // was, with the digest of what was announced.
  auto size = file->Size();
  if (!size) return Fail(Error::Describe(ErrUnreadable, size.error().Text()));
  PieceReader pieces(*file, *size, kPieceSize);
  for (;;) {
    auto piece = pieces.Next();
    if (!piece) {
      const std::string why = piece.error() == ErrUnexpectedEof ? "the file got shorter while it was read"
                                                                   : piece.error().Text();
      return Fail(Error::Describe(ErrUnreadable, why));
    }
    // An empty piece means the end, not a failure.
    if (piece->empty()) break;
    EVP_DigestUpdate(digest.get(), piece->data(), piece->size());
  }
  // The array has room for the largest digest; SHA-256 fills 32 bytes, and length trims the rest,
  // giving 64 hex digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), sum.data(), &length);

  auto id = platform::NewUUID();
  if (!id) return Fail(id.error());
  return OutgoingFile{.path = path,
                      .id = std::move(*id),
                      .name = path.filename().string(),
                      .size = *size,
                      .fileType = GuessFileType(path),
                      .sha256 = HexLower(ByteView(sum.data(), length))};
}

// Goes by the file name alone, never the content; a name with no known type gets the generic
// binary one.
std::string GuessFileType(const fs::path& path) {
  const platform::ContentType* entry = platform::FindContentTypeOfName(path.filename().string());
  return std::string(entry != nullptr ? entry->type : platform::kGenericBinary);
}

}  // namespace nivra::send
