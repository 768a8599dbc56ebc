// An application context for tests: records every event and fatal message
// instead of showing them, and lets a test wait for an event to arrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/platform/context/app_context.h"

namespace nivra::testsupport {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingContext : public platform::AppContext {
 public:
  void EmitEvent(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload});
    changed_.notify_all();
  }

  // Records the message; the test decides what ending the process means.
  void FatalLog(std::string_view message) override {
    std::lock_guard lock(mu_);
    fatal_.emplace_back(message);
  }

  std::vector<RecordedEvent> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  std::vector<std::string> FatalMessages() const {
    std::lock_guard lock(mu_);
    return fatal_;
  }

  // The first event named `name` after the first `skip` of that name, waiting
  // up to `timeout` for it.
  std::optional<RecordedEvent> WaitForEvent(const std::string& name, std::size_t skip = 0,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    std::optional<RecordedEvent> found;
    changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& event : events_) {
        if (event.name == name && seen++ == skip) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> fatal_;
};

}  // namespace nivra::testsupport
