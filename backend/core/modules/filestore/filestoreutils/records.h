// The file store's records: one stored file, and what the listings give.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace nivra::filestoreutils {

// One stored file. Its blob lies in the vault at Offset, Length bytes:
// nonce, ciphertext and tag, so Length = Size + 28.
struct FileMetadata {
  std::int64_t ID = 0;
  std::string UUID;
  std::string Name;      // as the peer announced it
  std::int64_t Size = 0;  // plaintext bytes
  std::string MimeType;  // as the peer claimed it
  std::int64_t FolderID = 0;
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  std::chrono::system_clock::time_point CreatedAt{};
};

// A folder as export sees it.
struct FolderInfo {
  std::int64_t ID = 0;
  std::string Name;
  std::string Timestamp;  // RFC 3339, UTC
};

// One live file of a folder.
struct FileInfo {
  std::int64_t ID = 0;
  std::string Name;
  std::string MimeType;
  std::string Timestamp;  // RFC 3339, UTC
  std::int64_t Size = 0;

  friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

}  // namespace nivra::filestoreutils
