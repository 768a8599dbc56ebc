/*
 * Adds test operations to a binder by wrapping its call function: the names added here are
 * answered on the spot, and other calls go on to the wrapped function. Held calls block their own
 * thread on one shared Holds, so the release has to arrive on a different connection.
 */
#include "tools/devhost/test_hooks.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace nivra::devhost {
namespace {

using nlohmann::json;

const Error ErrHookArguments{"error parsing arguments"};
const Error ErrNotReleased{"held call was not released"};

class Holds {
 public:
  Status Hold() {
    std::unique_lock lock(mu_);
    // The wait ends once the generation differs from the one seen on entry, so spurious wake-ups
    // and earlier releases do not count. Two calls held at generation 0 both leave when Release
    // makes it 1; a call arriving afterwards waits for 2.
    const auto ticket = generation_;
    ++held_;
    const bool released = changed_.wait_for(lock, std::chrono::minutes(1), [&] { return generation_ != ticket; });
    --held_;
    if (!released) return Fail(ErrNotReleased);
    return Ok();
  }

  int Release() {
    std::lock_guard lock(mu_);
    ++generation_;
    changed_.notify_all();
    // Still includes the calls just woken, since they need mu_ to lower held_ and this thread
    // holds it until it returns.
    return held_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  unsigned generation_ = 0;
  int held_ = 0;
};

}  // namespace

platform::bridge::Binder WithTestHooks(platform::bridge::Binder binder, std::shared_ptr<EventHub> events,
                                       std::shared_ptr<ShownFolders> shownFolders) {
  binder.operations.push_back({"TestEmit", true});
  binder.operations.push_back({"TestShownFolders", true});
  binder.operations.push_back({"TestHold", false});
  binder.operations.push_back({"TestRelease", true});
  auto holds = std::make_shared<Holds>();
  auto inner = std::move(binder.call);
  binder.call = [inner, events, holds, shownFolders](std::string_view method, const json& args) -> Result<json> {
    if (method == "TestShownFolders") return json(shownFolders->List());
    if (method == "TestEmit") {
      if (!args.is_array() || args.size() != 2 || !args[0].is_string()) {
        return Fail(Error::Describe(ErrHookArguments, "error parsing arguments: TestEmit takes a name and a payload"));
      }
      return json(events->Broadcast(args[0].get<std::string>(), args[1]));
    }
    if (method == "TestHold") {
      if (auto held = holds->Hold(); !held) return Fail(held.error());
      return json(nullptr);
    }
    if (method == "TestRelease") return json(holds->Release());
    return inner(method, args);
  };
  return binder;
}

}  // namespace nivra::devhost
