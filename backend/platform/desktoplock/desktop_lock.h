// Following the desktop's own locks over D-Bus, so that the vault can lock
// with them: the session's screen lock, as logind's Lock signal or its
// LockedHint turning true for the session of this process, and as the
// freedesktop or GNOME screen saver's ActiveChanged(true) on the session
// bus; and the machine's suspend, as logind's PrepareForSleep(true) on the
// system bus.
//
// The watcher runs a GLib main context of its own on its own thread, so it
// behaves the same under the GTK window and in a host that has no main loop.
// It only reports; what a report does is its owner's to decide (the facade
// locks, when the settings ask for it). A report is delivered on the
// watcher's thread, and the watcher waits for it to return: before a
// suspend, logind waits on our delay inhibitor until then, so the vault is
// locked before the machine sleeps.
//
// Where a bus is missing, its part is absent, with one log line for all of
// them; nothing else is reported.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nivra::platform::desktoplock {

enum class Event { ScreenLocked, Suspend };

struct Options {
  // D-Bus addresses. Empty: DBUS_SESSION_BUS_ADDRESS, else the session bus
  // socket in XDG_RUNTIME_DIR; DBUS_SYSTEM_BUS_ADDRESS, else the system bus
  // socket. A bus that is not there is not started for us.
  std::string sessionBus;
  std::string systemBus;
  std::function<void(Event)> onEvent;
  // Where the log line goes; by default the backend's log.
  std::function<void(std::string_view)> log;
};

// Which signals the watcher follows, once started.
struct Following {
  bool screenSaver = false;   // session bus
  bool sessionLock = false;   // system bus, the session of this process was found
  bool suspend = false;       // system bus
  bool suspendDelay = false;  // a delay inhibitor is held, so the lock comes before the sleep
};

class Watcher {
 public:
  virtual ~Watcher() = default;
  virtual Following Follows() const = 0;
};

// Connects and subscribes before it returns; the watcher stops, and
// delivers nothing more, when it is destroyed.
std::unique_ptr<Watcher> Watch(Options options);

}  // namespace nivra::platform::desktoplock
