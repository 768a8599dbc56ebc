// Operations that only the loopback host publishes, and only when started
// with --test-hooks, so that end-to-end tests can drive what the backend
// cannot yet be made to do on its own:
//   TestEmit(name, payload)  emits an event through the real context; answers
//                            with the number of event streams it reached.
//   TestHold()               answers only once TestRelease has been called
//                            (or after a minute, with an error), which
//                            shows whether calls overlap without timing them.
//   TestRelease()            releases every held call; answers with their count.
#pragma once

#include <memory>

#include "backend/platform/bridge/bridge.h"
#include "tools/devhost/event_stream.h"

namespace nivra::devhost {

platform::bridge::Binder WithTestHooks(platform::bridge::Binder binder, std::shared_ptr<EventHub> events);

}  // namespace nivra::devhost
