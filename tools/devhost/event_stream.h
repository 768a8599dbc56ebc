// The loopback host's application context: every event goes to each
// /bridge/events stream open at that moment, and to nobody when none is.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "backend/platform/context/app_context.h"

namespace nivra::devhost {

class EventHub : public platform::AppContext {
 public:
  // One open stream's queue of encoded events.
  class Subscription {
   public:
    // The next event as Server-Sent Event text, or nothing when `idle` went
    // by without one (the stream then sends a keep-alive comment).
    std::optional<std::string> Next(std::chrono::milliseconds idle);

   private:
    friend class EventHub;
    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
  };

  std::shared_ptr<Subscription> Subscribe();
  void Unsubscribe(const std::shared_ptr<Subscription>& subscription);

  // Returns how many streams the event went to.
  std::size_t Broadcast(std::string_view name, const nlohmann::json& payload);

  void EmitEvent(std::string_view name, const nlohmann::json& payload) override { Broadcast(name, payload); }
  // Prints the message and ends the process with status 1.
  void FatalLog(std::string_view message) override;

 private:
  std::mutex mu_;
  std::set<std::shared_ptr<Subscription>> subscriptions_;
};

}  // namespace nivra::devhost
