#include "backend/core/modules/filestore/content_checks.h"

namespace nivra::filestore {
namespace {

bool SameBlob(const filestoreutils::BlobCheck& check, const filestoreutils::FileMetadata& file) {
  return check.offset == file.Offset && check.length == file.Length;
}

}  // namespace

Result<std::shared_ptr<const filestoreutils::BlobCheck>> ContentChecks::Get(
    const filestoreutils::FileMetadata& file, const std::function<Result<filestoreutils::BlobCheck>()>& make) {
  {
    std::unique_lock lock(mu_);
    for (;;) {
      auto found = entries_.find(file.ID);
      if (found == entries_.end()) break;
      Entry& entry = found->second;
      if (entry.making) {
        made_.wait(lock);
        continue;
      }
      if (entry.check && SameBlob(*entry.check, file)) {
        ages_.splice(ages_.begin(), ages_, entry.age);
        return entry.check;
      }
      values_ -= entry.check ? entry.check->chunks.size() : 0;
      ages_.erase(entry.age);
      entries_.erase(found);
      break;
    }
    ages_.push_front(file.ID);
    entries_[file.ID] = Entry{nullptr, true, ages_.begin()};
  }

  Result<filestoreutils::BlobCheck> made = make();

  std::lock_guard lock(mu_);
  Entry& entry = entries_[file.ID];
  entry.making = false;
  made_.notify_all();
  if (!made) {
    // Not remembered: a blob that failed is checked again at the next open,
    // and fails again, rather than being refused from a note.
    ages_.erase(entry.age);
    entries_.erase(file.ID);
    return Fail(made.error());
  }
  entry.check = std::make_shared<const filestoreutils::BlobCheck>(std::move(*made));
  values_ += entry.check->chunks.size();
  auto check = entry.check;
  EvictLocked();
  return check;
}

void ContentChecks::Forget(std::int64_t fileId, const filestoreutils::BlobCheck* stale) {
  std::lock_guard lock(mu_);
  auto found = entries_.find(fileId);
  if (found == entries_.end() || found->second.making || found->second.check.get() != stale) return;
  values_ -= found->second.check->chunks.size();
  ages_.erase(found->second.age);
  entries_.erase(found);
}

void ContentChecks::EvictLocked() {
  // The newest entry stays even when it alone is over the budget; readers
  // hold the checks they use, so evicting only stops new opens finding them.
  while (values_ > kMaxChunkValues && ages_.size() > 1) {
    auto found = entries_.find(ages_.back());
    if (found->second.making) break;
    values_ -= found->second.check->chunks.size();
    entries_.erase(found);
    ages_.pop_back();
  }
}

}  // namespace nivra::filestore
