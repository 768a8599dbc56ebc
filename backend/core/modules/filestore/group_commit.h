// Group commit: stores that reach their commit at about the same time share
// one sync of the vault and one database transaction, so a batch uploaded
// several files at once pays for two synced writes per group rather than per
// file. No thread of its own: the first store to arrive while no group is
// being written leads, takes every store waiting then as its group, writes
// the group and wakes its members; those that arrive meanwhile wait for the
// next group, which one of them leads.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "backend/core/modules/filestore/store_observer.h"

namespace nivra::filestore {

template <typename Member>
class GroupCommit {
 public:
  // Writes one group; sets each member's outcome. Runs on the leader's
  // thread, one group at a time.
  using Write = std::function<void(std::span<Member* const> group)>;

  // `observer`, when given, outlives this.
  explicit GroupCommit(Write write, StoreObserver* observer = nullptr)
      : write_(std::move(write)), observer_(observer) {}

  // Returns once the group that took `member` has been written. When the
  // write throws, every member of the group gets the exception, as a
  // shared_future hands one exception to each of its readers, and the next
  // group is led as usual.
  void Commit(Member& member) {
    std::unique_lock lock(mu_);
    Slot slot{&member, false, nullptr};
    waiting_.push_back(&slot);
    if (observer_) observer_->WaitingForGroup(waiting_.size());
    for (;;) {
      if (slot.done) {
        if (slot.thrown) std::rethrow_exception(slot.thrown);
        return;
      }
      if (!writing_) {
        // Whoever took `member` would have marked it done before clearing
        // `writing_`, so it is still waiting: it leads this group.
        writing_ = true;
        std::vector<Slot*> slots = std::move(waiting_);
        waiting_.clear();
        if (observer_) observer_->WaitingForGroup(0);
        lock.unlock();
        std::exception_ptr thrown;
        try {
          std::vector<Member*> group;
          group.reserve(slots.size());
          for (Slot* s : slots) group.push_back(s->member);
          write_(group);
        } catch (...) {
          thrown = std::current_exception();
        }
        lock.lock();
        for (Slot* s : slots) {
          s->thrown = thrown;
          s->done = true;
        }
        writing_ = false;
        if (observer_) observer_->ReleasedGroup(slots.size(), thrown != nullptr);
        changed_.notify_all();
        continue;
      }
      changed_.wait(lock);
    }
  }

 private:
  struct Slot {
    Member* member;
    bool done = false;
    std::exception_ptr thrown;
  };

  Write write_;
  StoreObserver* observer_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Slot*> waiting_;
  bool writing_ = false;
};

}  // namespace nivra::filestore
