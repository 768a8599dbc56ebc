// A stored file's plaintext, read at any offset, for the viewer. No byte is
// given out before the whole blob's tag has been checked (once per unlocked
// session, remembered by the store); after that every read decrypts only the
// chunk it needs and ties it to the bytes that were authenticated. Reads fail
// for good once the vault locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "backend/base/bytes.h"
#include "backend/base/error.h"
#include "backend/base/file.h"
#include "backend/core/modules/auth/authutils/database_key.h"
#include "backend/core/modules/filestore/filestoreutils/blob_check.h"
#include "backend/core/modules/filestore/filestoreutils/records.h"

namespace nivra::filestore {

inline const Error ErrNoSuchFile{"no such file"};
// The blob did not authenticate, or changed since it did.
inline const Error ErrContentRejected{"stored file failed authentication"};
inline const Error ErrContentLocked{"vault locked"};

class ContentChecks;

class FileContent {
 public:
  FileContent(filestoreutils::FileMetadata file, File vault, SecureBytes fileKey,
              std::shared_ptr<const filestoreutils::BlobCheck> check, std::shared_ptr<ContentChecks> checks,
              std::shared_ptr<const authutils::DatabaseKey> key);
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;

  const filestoreutils::FileMetadata& Metadata() const { return file_; }
  std::int64_t Size() const { return file_.Size; }

  // Copies the plaintext from `offset` into the front of `out`, stopping at
  // the end of the chunk it lies in or of the file; 0 at or past the end.
  // ErrContentLocked once the vault has locked, ErrContentRejected when the
  // chunk changed since the check; either ends the content for good.
  // One reader at a time.
  Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::uint8_t> out);

 private:
  Status Load(std::size_t index);
  Status Refuse(Error why);

  filestoreutils::FileMetadata file_;
  File vault_;
  SecureBytes fileKey_;
  std::shared_ptr<const filestoreutils::BlobCheck> check_;
  std::shared_ptr<ContentChecks> checks_;
  std::shared_ptr<const authutils::DatabaseKey> key_;
  SecureBytes chunk_;  // the plaintext of chunk `loaded_`, checked
  std::optional<std::size_t> loaded_;
  std::optional<Error> refused_;
};

}  // namespace nivra::filestore
