// The blobs authenticated in this unlocked session, by file id, so that the
// viewer's many range requests for one file pay for one authenticating pass.
// The store holds it from unlock to lock; it goes with the store, and with
// it the secret the chunk values were made under.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "backend/core/modules/filestore/filestoreutils/blob_check.h"
#include "backend/core/modules/filestore/filestoreutils/records.h"

namespace nivra::filestore {

class ContentChecks {
 public:
  explicit ContentChecks(filestoreutils::CheckKey key) : key_(std::move(key)) {}

  const filestoreutils::CheckKey& Key() const { return key_; }

  // The check of `file`'s blob, made with `make` unless one for the same blob
  // is held. Callers asking for a file whose check is being made wait for it
  // rather than make a second.
  Result<std::shared_ptr<const filestoreutils::BlobCheck>> Get(
      const filestoreutils::FileMetadata& file,
      const std::function<Result<filestoreutils::BlobCheck>()>& make);

  // Drops `stale`, when it is still the check held for `fileId`: its blob
  // changed, and the next open must authenticate it again.
  void Forget(std::int64_t fileId, const filestoreutils::BlobCheck* stale);

 private:
  // The checks of about 16 GiB of files; the oldest go first.
  static constexpr std::size_t kMaxChunkValues = 1 << 16;

  struct Entry {
    std::shared_ptr<const filestoreutils::BlobCheck> check;
    bool making = false;
    std::list<std::int64_t>::iterator age;
  };
  void EvictLocked();

  const filestoreutils::CheckKey key_;
  std::mutex mu_;
  std::condition_variable made_;
  std::map<std::int64_t, Entry> entries_;
  std::list<std::int64_t> ages_;  // front: the most recently used
  std::size_t values_ = 0;
};

}  // namespace nivra::filestore
