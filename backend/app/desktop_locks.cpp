/*
 * Passes each desktop event to App::LockItself, a suspend as such and anything else as a locked
 * screen; the callback shares ownership of the facade, keeping it alive.
 */
#include "backend/app/desktop_locks.h"

namespace nivra::app {

std::unique_ptr<platform::desktoplock::Watcher> FollowDesktopLocks(std::shared_ptr<App> app) {
  using platform::desktoplock::Event;
  platform::desktoplock::Options options;
  options.onEvent = [app = std::move(app)](Event event) {
    app->LockItself(event == Event::Suspend ? SelfLock::Suspend : SelfLock::ScreenLocked);
  };
  return platform::desktoplock::Watch(std::move(options));
}

}  // namespace nivra::app
