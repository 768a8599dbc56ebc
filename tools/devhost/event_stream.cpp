/*
 * Encodes an event once as Server-Sent Event text and queues a copy for each stream subscribed at
 * that moment. A subscriber calls Subscribe, takes events in order with Next and ends with
 * Unsubscribe. The hub's lock guards the set of subscriptions, and each subscription's own lock
 * guards its queue.
 */
#include "tools/devhost/event_stream.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "backend/platform/bridge/bridge.h"

namespace nivra::devhost {

std::optional<std::string> EventHub::Subscription::Next(std::chrono::milliseconds idle) {
  std::unique_lock lock(mu_);
  // The condition is checked before waiting, so an event already queued returns at once, and a
  // spurious wakeup does not end the wait.
  if (!ready_.wait_for(lock, idle, [&] { return !queue_.empty(); })) return std::nullopt;
  std::string next = std::move(queue_.front());
  queue_.pop_front();
  return next;
}

std::shared_ptr<EventHub::Subscription> EventHub::Subscribe() {
  auto subscription = std::make_shared<Subscription>();
  std::lock_guard lock(mu_);
  subscriptions_.insert(subscription);
  return subscription;
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  std::lock_guard lock(mu_);
  subscriptions_.erase(subscription);
}

std::size_t EventHub::Broadcast(std::string_view name, const nlohmann::json& payload) {
  // The payload is one line of JSON, so one data: line carries it.
  std::string text = "event: ";
  text += name;
  text += "\ndata: ";
  text += platform::bridge::Dump(payload);
  text += "\n\n";
  // Copied so that the hub's lock is released before any queue is locked. The shared pointers keep
  // a subscription alive if it is unsubscribed meanwhile.
  std::vector<std::shared_ptr<Subscription>> targets;
  {
    std::lock_guard lock(mu_);
    targets.assign(subscriptions_.begin(), subscriptions_.end());
  }
  for (const auto& target : targets) {
    std::lock_guard lock(target->mu_);
    target->queue_.push_back(text);
    target->ready_.notify_one();
  }
  return targets.size();
}

void EventHub::FatalLog(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // Ends the process without running destructors or exit handlers.
  std::_Exit(1);
}

}  // namespace nivra::devhost
