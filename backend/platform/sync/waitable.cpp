#include "backend/platform/sync/waitable.h"

#include <algorithm>
#include <condition_variable>

namespace nivra::platform {
namespace detail {

// One waiting call's own flag and condition: a source that becomes ready
// raises the flag, so a notification between the waiter's look and its sleep
// is not lost.
struct Wakeup {
  std::mutex mu;
  std::condition_variable cv;
  bool raised = false;
};

}  // namespace detail

void Waitable::NotifyLocked() const {
  for (const auto& wakeup : watchers_) {
    std::lock_guard lock(wakeup->mu);
    wakeup->raised = true;
    wakeup->cv.notify_all();
  }
}

bool Waitable::Ready() const {
  std::lock_guard lock(mu_);
  return ReadyLocked();
}

void Waitable::Watch(const std::shared_ptr<detail::Wakeup>& wakeup) const {
  std::lock_guard lock(mu_);
  watchers_.push_back(wakeup);
}

void Waitable::Unwatch(const detail::Wakeup* wakeup) const {
  std::lock_guard lock(mu_);
  std::erase_if(watchers_, [&](const auto& w) { return w.get() == wakeup; });
}

std::optional<std::size_t> WaitAny(std::initializer_list<const Waitable*> sources,
                                   std::chrono::steady_clock::duration timeout) {
  // Bounded so that "wait practically for ever" cannot overflow the deadline.
  constexpr std::chrono::steady_clock::duration kLongest = std::chrono::hours(24 * 365 * 100);
  const auto deadline = std::chrono::steady_clock::now() + std::min(timeout, kLongest);
  auto firstReady = [&]() -> std::optional<std::size_t> {
    std::size_t index = 0;
    for (const Waitable* source : sources) {
      if (source->Ready()) return index;
      ++index;
    }
    return std::nullopt;
  };

  if (auto ready = firstReady(); ready || timeout <= timeout.zero()) return ready;

  auto wakeup = std::make_shared<detail::Wakeup>();
  for (const Waitable* source : sources) source->Watch(wakeup);
  struct Unwatcher {
    std::initializer_list<const Waitable*> sources;
    const detail::Wakeup* wakeup;
    ~Unwatcher() {
      for (const Waitable* source : sources) source->Unwatch(wakeup);
    }
  } unwatcher{sources, wakeup.get()};

  while (true) {
    // Watching started after the first look: look again before sleeping.
    if (auto ready = firstReady()) return ready;
    std::unique_lock lock(wakeup->mu);
    if (!wakeup->cv.wait_until(lock, deadline, [&] { return wakeup->raised; })) {
      lock.unlock();
      return firstReady();
    }
    wakeup->raised = false;
  }
}

}  // namespace nivra::platform
