/*
 * Counts detached threads in a shared state block: Run raises the count, each thread lowers it
 * when its work returns, and the destructor sleeps until it is zero.
 */
#include "backend/platform/bridge/call_dispatcher.h"

#include <system_error>
#include <thread>

namespace nivra::platform::bridge {

CallDispatcher::CallDispatcher() : state_(std::make_shared<State>()) {}

CallDispatcher::~CallDispatcher() {
  std::unique_lock lock(state_->mu);
  state_->idle.wait(lock, [&] { return state_->running == 0; });
}

Status CallDispatcher::Run(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mu);
    // Counted before the thread exists, so a quick thread cannot lower the count before it was
    // raised; a failed start takes it back below.
    ++state_->running;
  }
  try {
    std::thread([state = state_, work = std::move(work)] {
      work();
      std::lock_guard lock(state->mu);
      if (--state->running == 0) state->idle.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(state_->mu);
    if (--state_->running == 0) state_->idle.notify_all();
    return Fail(ErrCallNotStarted);
  }
  return Ok();
}

std::size_t CallDispatcher::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

}  // namespace nivra::platform::bridge
