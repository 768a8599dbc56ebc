// Waiting for the first of several things to happen: a reply put into a
// one-slot queue, a stop signal fired, or a time limit passing. A request that
// waits for the user's decision waits on its own reply queues and on its
// service's stop signal at once, and holds no other lock meanwhile.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nivra::platform {

class Waitable;

namespace detail {
struct Wakeup;
}

// The index in `sources` of the first source that is ready, checked in the
// given order, as soon as one is; nullopt when none became ready within
// `timeout`. A zero or negative timeout looks once without waiting. Every
// source must outlive the call.
std::optional<std::size_t> WaitAny(std::initializer_list<const Waitable*> sources,
                                   std::chrono::steady_clock::duration timeout);

// Something WaitAny can watch. A subclass guards its state with mu_ and calls
// NotifyLocked() with mu_ held whenever it may have become ready.
class Waitable {
 public:
  Waitable() = default;
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable() = default;

 protected:
  virtual bool ReadyLocked() const = 0;
  void NotifyLocked() const;

  mutable std::mutex mu_;

 private:
  friend std::optional<std::size_t> WaitAny(std::initializer_list<const Waitable*>,
                                            std::chrono::steady_clock::duration);
  bool Ready() const;
  void Watch(const std::shared_ptr<detail::Wakeup>& wakeup) const;
  void Unwatch(const detail::Wakeup* wakeup) const;

  mutable std::vector<std::shared_ptr<detail::Wakeup>> watchers_;
};

}  // namespace nivra::platform
