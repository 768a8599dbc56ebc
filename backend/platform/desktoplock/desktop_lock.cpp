/*
 * Follows the desktop over D-Bus and reports screen locks and coming suspends through
 * options_.onEvent. The constructor starts a thread with its own GLib context, which connects to
 * both buses, subscribes to their signals and then runs the loop; handlers and the callback run on
 * that thread. On the system bus it holds a delay inhibitor, so that logind waits with the suspend
 * until the event has been reported. A missing bus or session does not fail construction: it is
 * logged and shows in Follows(). Destruction ends the loop, and the thread cleans up what it
 * opened before it is joined.
 */
#include "backend/platform/desktoplock/desktop_lock.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "backend/base/devlog/log.h"

namespace nivra::platform::desktoplock {
namespace {

constexpr devlog::Logger devLog{"desktoplock"};

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Desktops tell of their screen lock under their own names: the freedesktop
// one (KDE, Xfce and others) and GNOME's, which GNOME Shell uses alone.
constexpr std::array<const char*, 2> kScreenSavers{"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};
constexpr const char* kSystemBusSocket = "/run/dbus/system_bus_socket";
// A bus that does not answer within this is taken for absent: a start of
// the program never waits long on it.
constexpr int kCallTimeoutMs = 2000;

bool IsSocket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Characters such as ',' and ';' have a meaning in a D-Bus address, so the path is escaped. GLib
// allocates the escaped copy, which is freed here.
std::string SocketAddress(const std::string& path) {
  gchar* escaped = g_dbus_address_escape_value(path.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// The caller's option comes first, then the environment, then the usual socket under the runtime
// directory. An empty result means there is no bus, and Connect turns it into null.
std::string SessionBusAddress(const Options& options) {
  if (!options.sessionBus.empty()) return options.sessionBus;
  if (auto address = FromEnvironment("DBUS_SESSION_BUS_ADDRESS"); !address.empty()) return address;
  if (auto runtime = FromEnvironment("XDG_RUNTIME_DIR"); !runtime.empty() && IsSocket(runtime + "/bus")) {
    return SocketAddress(runtime + "/bus");
  }
  return {};
}

std::string SystemBusAddress(const Options& options) {
  if (!options.systemBus.empty()) return options.systemBus;
  if (auto address = FromEnvironment("DBUS_SYSTEM_BUS_ADDRESS"); !address.empty()) return address;
  if (IsSocket(kSystemBusSocket)) return SocketAddress(kSystemBusSocket);
  return {};
}

// A private connection of our own, so that its signals are dispatched in our
// context and closing it touches nobody else's.
GDBusConnection* Connect(const std::string& address) {
  if (address.empty()) return nullptr;
  GError* error = nullptr;
  // The message-bus flag makes GLib register with the bus daemon, which has to happen before
  // signals and calls are routed. The caller owns the connection returned; a failure gives null
  // and is treated like an absent bus.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return connection;
}

bool FirstBoolean(GVariant* parameters) {
  // g_variant_get requires a matching type. The screen saver signals are accepted from any sender,
  // so the signature is checked first and anything but a single boolean counts as false.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return false;
  gboolean value = FALSE;
  g_variant_get(parameters, "(b)", &value);
  return value != FALSE;
}

class GLibWatcher final : public Watcher {
 public:
  explicit GLibWatcher(Options options) : options_(std::move(options)) {
    // Set before the thread starts, because setUp calls log without testing it. onEvent may stay
    // empty; report checks it.
    if (!options_.log) options_.log = [](std::string_view line) { devLog("%s", line); };
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      // GDBus delivers a signal in the context that was the thread's default when it was
      // subscribed, so this has to come before setUp.
      g_main_context_push_thread_default(context_);
      setUp();
      ready.set_value();
      g_main_loop_run(loop_);
      tearDown();
      g_main_context_pop_thread_default(context_);
    });
    // Waits for setUp, so that Follows() already has its answer when the constructor returns. The
    // logind calls made there are bounded by kCallTimeoutMs each.
    started.wait();
  }

  ~GLibWatcher() override {
    // Through the context, so that a quit before the loop runs is not lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread uses the loop and the context until tearDown is over, so both may be released
    // only after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  Following Follows() const override {
    std::lock_guard lock(mu_);
    return following_;
  }

 private:
  void setUp() {
    session_ = Connect(SessionBusAddress(options_));
    system_ = Connect(SystemBusAddress(options_));
    std::vector<std::string> absent;
    if (session_ != nullptr) {
      for (const char* screenSaver : kScreenSavers) {
        // No sender is named, so the signal is matched by its interface, whoever emits it. The
        // flag set below therefore says that we listen, not that a screen saver is running.
        subscribe(session_, nullptr, screenSaver, "ActiveChanged", nullptr, &GLibWatcher::onScreenSaver);
      }
      setFollowing(&Following::screenSaver, true);
    } else {
      absent.push_back("no session bus: the screen saver is not followed");
    }
    if (system_ != nullptr) {
      subscribe(system_, kLogind, kLogindManager, "PrepareForSleep", kLogindPath, &GLibWatcher::onPrepareForSleep);
      setFollowing(&Following::suspend, true);
      // Without the inhibitor suspends are still reported; only the wait for our handler is lost.
      if (!takeSuspendDelay()) absent.push_back("no delay inhibitor: a suspend may come before the lock");
      if (auto session = sessionPath(); !session.empty()) {
        subscribe(system_, kLogind, kLogindSession, "Lock", session.c_str(), &GLibWatcher::onSessionLock);
        // A desktop that locks the screen by itself, rather than at logind's
        // Lock, sets the session's LockedHint (GNOME and KDE do).
        subscribe(system_, kLogind, kProperties, "PropertiesChanged", session.c_str(),
                  &GLibWatcher::onSessionProperties);
        setFollowing(&Following::sessionLock, true);
      } else {
        absent.push_back("no login session of this process: its screen lock is not followed");
      }
    } else {
      absent.push_back("no system bus: neither suspends nor the session's screen lock are followed");
    }
    // The gaps are joined into one line, with "; " between them, and nothing is logged when all
    // could be followed.
    if (absent.empty()) return;
    std::string line = "desktop lock:";
    for (std::size_t i = 0; i < absent.size(); ++i) line += (i == 0 ? " " : "; ") + absent[i];
    options_.log(line);
  }

  // Runs on the watcher thread once the loop has ended. Subscriptions go before their connections,
  // since an id can be removed only through the connection that issued it.
  void tearDown() {
    for (auto [connection, id] : subscriptions_) g_dbus_connection_signal_unsubscribe(connection, id);
    subscriptions_.clear();
    releaseSuspendDelay();
    for (GDBusConnection* connection : {session_, system_}) {
      if (connection == nullptr) continue;
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    session_ = system_ = nullptr;
  }

  using Handler = void (GLibWatcher::*)(GVariant* parameters);

  // Carries the object and the member function through the single data pointer of a C callback.
  struct Subscription {
    GLibWatcher* watcher;
    Handler handler;
  };

  void subscribe(GDBusConnection* connection, const char* sender, const char* interface, const char* member,
                 const char* path, Handler handler) {
    // GLib holds this from here on and deletes it through the last lambda when the subscription is
    // dropped. Both lambdas capture nothing, as they must to convert to C function pointers.
    auto* subscription = new Subscription{this, handler};
    guint id = g_dbus_connection_signal_subscribe(
        connection, sender, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          auto* s = static_cast<Subscription*>(data);
          (s->watcher->*(s->handler))(parameters);
        },
        subscription, [](gpointer data) { delete static_cast<Subscription*>(data); });
    subscriptions_.emplace_back(connection, id);
  }

  // logind's object path of the session this process belongs to, or empty.
  std::string sessionPath() {
    // A process started by the user's service manager may belong to no session by its pid. The
    // session id from the environment is tried next, and without one logind is asked to choose
    // with "auto".
    if (auto path = callForPath("GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(::getpid())));
        !path.empty()) {
      return path;
    }
    std::string id = FromEnvironment("XDG_SESSION_ID");
    return callForPath("GetSession", g_variant_new("(s)", id.empty() ? "auto" : id.c_str()));
  }

  // The call takes over the floating reference of arguments, so callers do not release it.
  // Demanding "(o)" turns a reply of another type into an error, and any error into an empty path.
  std::string callForPath(const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(system_, kLogind, kLogindPath, kLogindManager, method, arguments,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &error);
    if (reply == nullptr) {
      g_error_free(error);
      return {};
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // "&o" only borrows the string from the reply, so it is copied before the reply is released.
    std::string result = path;
    g_variant_unref(reply);
    return result;
  }

  // A delay inhibitor: logind waits, up to its own limit, until we close it
  // before the machine sleeps.
  bool takeSuspendDelay() {
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        system_, kLogind, kLogindPath, kLogindManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", "Nivra", "Locks the vault before the machine suspends", "delay"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    if (reply == nullptr) {
      g_error_free(error);
      return false;
    }
    // The reply holds an index into the list of descriptors sent along with it, not a descriptor.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = -1;
    if (fds != nullptr) {
      // g_unix_fd_list_get returns a duplicate, which stays open after the list is released and is
      // ours to close.
      fd = g_unix_fd_list_get(fds, index, nullptr);
      g_object_unref(fds);
    }
    if (fd < 0) return false;
    // An older inhibitor is dropped only once the new one is in hand, so a failed call leaves the
    // old one in place and a repeated wake-up does not pile them up. The flag goes to false in
    // here and is set again below.
    releaseSuspendDelay();
    inhibitor_ = fd;
    setFollowing(&Following::suspendDelay, true);
    return true;
  }

  void releaseSuspendDelay() {
    // Makes a second call harmless, as when tearDown follows a suspend that already released it.
    if (inhibitor_ < 0) return;
    // Said before the close, which is what logind (and a test) sees.
    setFollowing(&Following::suspendDelay, false);
    ::close(inhibitor_);
    inhibitor_ = -1;
  }

  void onScreenSaver(GVariant* parameters) {
    // The boolean is false when the screen saver ends, which is not reported.
    if (FirstBoolean(parameters)) report(Event::ScreenLocked);
  }

  // The signal itself is the message, so its parameters are not looked at. One lock may also show
  // up through the screen saver or LockedHint; nothing here merges them, so onEvent must bear
  // repeats.
  void onSessionLock(GVariant*) { report(Event::ScreenLocked); }

  void onSessionProperties(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    // interface is borrowed from parameters, while "@" hands over a reference to changed that has
    // to be released below. The list of invalidated properties is skipped.
    g_variant_get(parameters, "(&s@a{sv}*)", &interface, &changed, nullptr);
    gboolean locked = FALSE;
    // The signal also comes for other interfaces and properties of the session. Only a LockedHint
    // that is present and true counts, so an unlock stays silent.
    const bool lockedNow = g_strcmp0(interface, kLogindSession) == 0 &&
                           g_variant_lookup(changed, "LockedHint", "b", &locked) && locked != FALSE;
    g_variant_unref(changed);
    if (lockedNow) report(Event::ScreenLocked);
  }

  void onPrepareForSleep(GVariant* parameters) {
    if (FirstBoolean(parameters)) {
      // The order matters: closing the inhibitor lets the suspend go ahead, so onEvent must have
      // finished its work by the time it returns.
      report(Event::Suspend);
      releaseSuspendDelay();
    } else {
      // Awake again: the next suspend waits for us too.
      (void)takeSuspendDelay();
    }
  }

  // Called on the watcher thread without mu_ held, so the handler may call Follows(). It must not
  // destroy the watcher, whose destructor would then join its own thread.
  void report(Event event) {
    if (options_.onEvent) options_.onEvent(event);
  }

  // The member pointer picks the flag. The lock is needed because Follows() reads the struct from
  // other threads.
  void setFollowing(bool Following::*part, bool value) {
    std::lock_guard lock(mu_);
    following_.*part = value;
  }

  Options options_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // Everything below is the watcher thread's alone, but for following_.
  GDBusConnection* session_ = nullptr;
  GDBusConnection* system_ = nullptr;
  std::vector<std::pair<GDBusConnection*, guint>> subscriptions_;
  // The open descriptor that delays the suspend, owned here; -1 when none is held.
  int inhibitor_ = -1;
  mutable std::mutex mu_;
  Following following_;
};

}  // namespace

std::unique_ptr<Watcher> Watch(Options options) { return std::make_unique<GLibWatcher>(std::move(options)); }

}  // namespace nivra::platform::desktoplock
