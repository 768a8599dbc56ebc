// What the file store reports of its work in flight, to whoever watches it.
// The product watches nothing and passes no observer; a test passes one to
// build a group of stores on purpose, to see a group let go when its write
// failed, and to see every region given back.
//
// Every call comes with the reporting part's own lock held: an observer
// records and wakes its own waiters, and never calls back into the store.
#pragma once

#include <cstddef>

namespace nivra::filestore {

class StoreObserver {
 public:
  virtual ~StoreObserver() = default;

  // The stores waiting for the next group commit, after one joined them or
  // a leader took them all as its group.
  virtual void WaitingForGroup(std::size_t waiting) = 0;
  // The `members` stores of one group may return: its write has ended,
  // `threw` when it ended in an exception.
  virtual void ReleasedGroup(std::size_t members, bool threw) = 0;
  // The regions of the vault held by stores in flight, after one was
  // reserved or let go.
  virtual void RegionsHeld(std::size_t held) = 0;
};

}  // namespace nivra::filestore
