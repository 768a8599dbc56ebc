// The application context: what the desktop shell gives the backend at start.
// Every service keeps it to push events to the page; the facade uses its
// fatal log once, when the program cannot start.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace nivra::platform {

class AppContext {
 public:
  virtual ~AppContext() = default;

  // Delivers `payload` to every page listener of `name`. Safe from any thread;
  // an event with no listener is lost.
  virtual void EmitEvent(std::string_view name, const nlohmann::json& payload) = 0;

  // Shows `message` in the shell's log and ends the process with status 1.
  virtual void FatalLog(std::string_view message) = 0;
};

}  // namespace nivra::platform
