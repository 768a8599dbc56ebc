// A test's view of the file store's work in flight: the stores waiting for
// their group commit, the groups let go, the regions held; and callers of
// the group commit on threads of their own, waited for without waiting for
// ever when a group is never let go.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/core/modules/filestore/store_observer.h"

namespace nivra::filestore::testing {

class StoreWatch final : public StoreObserver {
 public:
  void WaitingForGroup(std::size_t waiting) override {
    std::lock_guard lock(mu_);
    waiting_ = waiting;
    changed_.notify_all();
  }
  void ReleasedGroup(std::size_t members, bool threw) override {
    std::lock_guard lock(mu_);
    released_ += members;
    if (threw) ++groupsThrown_;
    changed_.notify_all();
  }
  void RegionsHeld(std::size_t held) override {
    std::lock_guard lock(mu_);
    held_ = held;
  }

  // Waits until `count` stores wait for the next group. Called from inside
  // a group's write, it cannot miss them: only the next leader takes them,
  // once this write has ended.
  void WaitForWaiting(std::size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }
  std::size_t Held() {
    std::lock_guard lock(mu_);
    return held_;
  }
  std::size_t GroupsThrown() {
    std::lock_guard lock(mu_);
    return groupsThrown_;
  }

 private:
  friend class Callers;
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t waiting_ = 0;
  std::size_t released_ = 0;
  std::size_t groupsThrown_ = 0;
  std::size_t held_ = 0;
};

// Callers that each reach the group commit once, on threads of their own,
// while nobody else commits. The group commit lets a group go before any
// member returns, so a caller back before as many were let go came from a
// group that never was: the rest of that group wait for good, the outcome
// is settled, and the wait ends there. Such callers are left behind; their
// calls' captures keep what they use alive.
class Callers {
 public:
  explicit Callers(std::shared_ptr<StoreWatch> watch) : watch_(std::move(watch)) {
    std::lock_guard lock(watch_->mu_);
    releasedBefore_ = watch_->released_;
  }
  Callers(const Callers&) = delete;
  Callers& operator=(const Callers&) = delete;
  ~Callers() {
    bool allBack = WaitForAll();
    for (std::thread& thread : threads_) {
      if (allBack) {
        thread.join();
      } else {
        thread.detach();
      }
    }
  }

  // `call` catches what it expects to be thrown.
  void Start(std::function<void()> call) {
    ++started_;
    threads_.emplace_back([watch = watch_, back = back_, call = std::move(call)] {
      call();
      std::lock_guard lock(watch->mu_);
      ++*back;
      watch->changed_.notify_all();
    });
  }

  // Whether every caller came back.
  bool WaitForAll() {
    std::unique_lock lock(watch_->mu_);
    watch_->changed_.wait(lock, [&] { return *back_ == started_ || *back_ > watch_->released_ - releasedBefore_; });
    return *back_ == started_;
  }

 private:
  std::shared_ptr<StoreWatch> watch_;
  std::size_t releasedBefore_ = 0;
  std::size_t started_ = 0;
  // Counted under the watch's lock; shared with callers left behind.
  std::shared_ptr<std::size_t> back_ = std::make_shared<std::size_t>(0);
  std::vector<std::thread> threads_;
};

}  // namespace nivra::filestore::testing
