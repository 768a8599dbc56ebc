// The desktop's screen lock and suspend, followed for the facade: each one
// locks the vault as the user's Lock does, when its setting asks for it.
// Both hosts, the window and the loopback host, start it beside the facade.
#pragma once

#include <memory>

#include "backend/app/app.h"
#include "backend/platform/desktoplock/desktop_lock.h"

namespace nivra::app {

// Follows the usual session and system buses until the result is destroyed,
// which the host does before it shuts the facade down.
std::unique_ptr<platform::desktoplock::Watcher> FollowDesktopLocks(std::shared_ptr<App> app);

}  // namespace nivra::app
