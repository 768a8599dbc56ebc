// The files of one batch as the receiver is told about them: which paths,
// and for each its announced name, size, type and SHA-256 digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "backend/base/error.h"

namespace nivra::send {

// Files are read in pieces of this size, for hashing and for the upload, so
// that memory stays bounded whatever the file's size.
inline constexpr std::size_t kPieceSize = 1 << 20;

inline const Error ErrNoSuchFile{"no such file or directory"};
inline const Error ErrNotRegularFile{"not a regular file or directory"};
inline const Error ErrUnreadable{"cannot read file"};

struct OutgoingFile {
  std::filesystem::path path;
  std::string id;  // ours, fresh for every run, unique within the batch
  std::string name;
  std::uint64_t size = 0;
  std::string fileType;
  std::string sha256;  // lower-case hexadecimal
};

// The regular files named by `paths`, in the given order; a directory stands
// for the regular files below it, recursively, sorted by path.
Result<std::vector<std::filesystem::path>> CollectFiles(std::span<const std::filesystem::path> paths);

// Reads the file once from start to end for its size and digest, and draws
// its identifier.
Result<OutgoingFile> DescribeFile(const std::filesystem::path& path);

// A MIME type from the file name's extension; "application/octet-stream"
// when the extension says nothing.
std::string GuessFileType(const std::filesystem::path& path);

}  // namespace nivra::send
