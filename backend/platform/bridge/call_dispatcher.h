// Runs each call from the page on a thread of its own, so a long export does
// not hold back a listing. The destructor waits for the calls still running:
// closing the window lets an export or a deletion finish rather than cutting
// it off half-written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "backend/base/error.h"

namespace nivra::platform::bridge {

// No thread could be started for the call (the process is out of threads);
// the call did not run.
inline const Error ErrCallNotStarted{"the call could not be started"};

class CallDispatcher {
 public:
  CallDispatcher();
  ~CallDispatcher();
  CallDispatcher(const CallDispatcher&) = delete;
  CallDispatcher& operator=(const CallDispatcher&) = delete;

  // Starts `work` on a new thread and returns at once; ErrCallNotStarted,
  // with `work` dropped, when no thread can be started.
  Status Run(std::function<void()> work);

  // Calls started and not yet finished.
  std::size_t Running() const;

 private:
  // Shared with the threads, so the last one to finish never touches a
  // dispatcher that is already gone.
  struct State {
    mutable std::mutex mu;
    std::condition_variable idle;
    std::size_t running = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace nivra::platform::bridge
