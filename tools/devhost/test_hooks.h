// Operations that only the loopback host publishes, and only when started
// with --test-hooks, so that end-to-end tests can drive what the backend
// cannot yet be made to do on its own:
//   TestEmit(name, payload)  emits an event through the real context; answers
//                            with the number of event streams it reached.
//   TestHold()               answers only once TestRelease has been called
//                            (or after a minute, with an error), which
//                            shows whether calls overlap without timing them.
//   TestRelease()            releases every held call; answers with their count.
//   TestShownFolders()       the folders the facade asked the file manager to
//                            show, oldest first: the host records them instead
//                            of starting one.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/base/error.h"

#include "backend/platform/bridge/bridge.h"
#include "tools/devhost/event_stream.h"

namespace nivra::devhost {

// What the facade is made with in place of the desktop's file manager.
class ShownFolders {
 public:
  Status Show(const std::filesystem::path& dir) {
    std::lock_guard lock(mu_);
    shown_.push_back(dir.string());
    return Ok();
  }
  std::vector<std::string> List() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> shown_;
};

platform::bridge::Binder WithTestHooks(platform::bridge::Binder binder, std::shared_ptr<EventHub> events,
                                       std::shared_ptr<ShownFolders> shownFolders);

}  // namespace nivra::devhost
