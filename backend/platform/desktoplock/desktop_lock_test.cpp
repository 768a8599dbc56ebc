/*
 * Runs the watcher against real dbus-daemon processes and checks what it reports. The fixture
 * starts two private buses, one in place of the session bus and one in place of the system bus.
 * Peers emit signals on them, and FakeLogind also answers method calls from a thread of its own.
 * Reports come in on the watcher's thread, are gathered under a lock in Reports, and are waited
 * for there by the test thread. Where a test uses FakeLogind, it is built before the watcher, and
 * a watcher is declared after whatever its callbacks touch, so that it stops first.
 */
#include "backend/platform/desktoplock/desktop_lock.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/testsupport/child_process.h"

namespace nivra::platform::desktoplock {
namespace {

using namespace std::chrono_literals;

// How long a wait for what a real bus carries may last: it ends as soon as
// that comes, so only a fault spends it, never a slow, loaded machine.
constexpr auto kPatience = 60s;
using testsupport::ChildProcess;

// The path FakeLogind gives as the session of the process that asks. Signals meant to count are
// emitted from this same path; another session is played by a path ending differently.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_32";

// An abstract socket name no other bus of this run or of a parallel run
// takes. The session configuration would listen in /tmp, where the socket
// file of a daemon that is killed stays behind.
std::string UniqueAbstractAddress() {
  // The process id keeps parallel runs apart and the counter keeps the buses of one run apart: in
  // process 4242 the first fixture's buses end in 4242-0 and 4242-1.
  static std::atomic<int> next{0};
  return "--address=unix:abstract=nivra-test-bus-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

// A dbus-daemon of the test's own, standing in for a session or system bus.
class PrivateBus {
 public:
  // With --nofork the daemon stays the very process ChildProcess started, and --print-address=1
  // makes it write its address to standard output, which is the line read here.
  PrivateBus()
      : daemon_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1", UniqueAbstractAddress()}) {
    // A daemon that prints nothing in time leaves the address empty; the fixture's SetUp turns
    // that into a failure before a test body runs.
    address_ = daemon_.ReadLine(kPatience).value_or("");
  }
  const std::string& Address() const { return address_; }

 private:
  ChildProcess daemon_;
  std::string address_;
};

// Opens a connection of its own instead of GLib's shared one, so two peers on the same bus have
// different unique names and the bus can tell their signals apart.
GDBusConnection* Connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // The message is only evaluated when the expectation fails, so a null error is not dereferenced
  // on success.
  EXPECT_EQ(error, nullptr) << error->message;
  return connection;
}

// A peer on a bus that sends signals as the real services do; once a signal
// has left, a call to the bus itself returns only after the bus has routed
// it, so what is sent afterwards by anyone arrives after it.
class Peer {
 public:
  explicit Peer(const std::string& address) : connection_(Connect(address)) {}
  ~Peer() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // A failed ASSERT leaves only this helper, not the test that called it; the signal that did not
  // go out then shows as a report the test waits for in vain. The floating parameters are consumed
  // by the emit call.
  void Emit(const char* path, const char* interface, const char* member, GVariant* parameters) {
    GError* error = nullptr;
    ASSERT_TRUE(g_dbus_connection_emit_signal(connection_, nullptr, path, interface, member, parameters, &error));
    GVariant* id = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(id, nullptr);
    g_variant_unref(id);
  }

 protected:
  GDBusConnection* connection_;
};

// logind's manager on the stand-in system bus: it owns logind's name,
// answers which session a process is in, and hands out delay inhibitors.
class FakeLogind : public Peer {
 public:
  // Returns only once the object is registered and the name has been requested, so a watcher
  // started afterwards finds logind's manager already there.
  explicit FakeLogind(const std::string& address) : Peer(address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    thread_ = std::thread([&] {
      // GLib dispatches an object's method calls in the context that was the thread's default when
      // the object was registered. The push therefore has to come before the registration, or
      // OnCall would wait on a context that this loop does not run.
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
      static const GDBusInterfaceVTable vtable{&FakeLogind::OnCall, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", node->interfaces[0], &vtable, this,
                                        nullptr, &error);
      // The registration holds its own reference to the interface description, so the parsed node
      // can go at once.
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          &error);
      if (owned != nullptr) g_variant_unref(owned);
      // The promise lives on the constructor's stack and may be gone after this, so from here on
      // the thread uses only members and its own locals.
      ready.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
  }

  ~FakeLogind() {
    // The quit is queued as a source on the loop's context instead of being called directly. A
    // direct quit that came before g_main_loop_run would be lost, while a queued one is still
    // found when the loop starts.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The join comes before the loop, the context and the pipe ends are released, and before the
    // base class closes the connection, since the thread uses them all until it ends.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    for (int fd : inhibitorReadEnds_) ::close(fd);
  }

  // A copy taken under the lock, because OnCall appends on the fake's own thread.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Our end of the last inhibitor handed out: it reads end-of-file once the
  // watcher has closed its end.
  int LastInhibitor() {
    std::lock_guard lock(mu_);
    return inhibitorReadEnds_.empty() ? -1 : inhibitorReadEnds_.back();
  }

 private:
  static constexpr const char* kIntrospection =
      "<node><interface name='org.freedesktop.login1.Manager'>"
      "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
      "<method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
      "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
      "<signal name='PrepareForSleep'><arg type='b'/></signal>"
      "</interface></node>";

  // Runs on thread_. Records the call as text first, then answers: Inhibit gets the write end of a
  // new pipe, and the other methods get kSessionPath whatever they ask.
  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeLogind*>(data);
    std::string method_name = method;
    // Printed without type annotations, as a tuple. One argument leaves a trailing comma, so a
    // lookup of process 4242 is recorded as GetSessionByPID(4242,).
    gchar* printed = g_variant_print(parameters, FALSE);
    {
      std::lock_guard lock(self->mu_);
      self->calls_.push_back(method_name + printed);
    }
    g_free(printed);
    if (method_name == "Inhibit") {
      int ends[2];
      if (::pipe(ends) != 0) return g_dbus_method_invocation_return_dbus_error(invocation, "x.Failed", "pipe");
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
      {
        std::lock_guard lock(self->mu_);
        // Stored before the reply leaves, so that once the watcher holds its inhibitor,
        // LastInhibitor already returns the matching read end.
        self->inhibitorReadEnds_.push_back(ends[0]);
      }
      // The 0 is an index into the descriptor list sent along with the message, not a descriptor
      // number.
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
      // Drops our share of the write end. If a copy stayed open here, the read end would not reach
      // end-of-file when the watcher closes its own.
      g_object_unref(fds);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<int> inhibitorReadEnds_;
};

// Asks without waiting, as the timeout is 0. Nothing in this test writes to the pipe, so a
// readable or hung-up read end means that the write end is closed.
bool ReadsEndOfFile(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN)) != 0;
}

// What the watcher reported, and whether, at each report, the inhibitor
// was still held.
class Reports {
 public:
  // The callback keeps a bare pointer to this object, and to the fake if one is given, so both
  // must outlive the watcher. Without a fake, the held flag is recorded as false.
  std::function<void(Event)> Callback(FakeLogind* logind = nullptr) {
    return [this, logind](Event event) {
      std::lock_guard lock(mu_);
      events_.push_back(event);
      // Judged inside the callback, while the watcher is still waiting for it to return; looked at
      // later, the inhibitor might already be released. The fake's lock is taken here under mu_,
      // and the fake does not take the two the other way round.
      heldAtReport_.push_back(logind != nullptr && logind->LastInhibitor() >= 0 &&
                              !ReadsEndOfFile(logind->LastInhibitor()));
      changed_.notify_all();
    };
  }

  // Waits, for real, for the report of a message that a real bus carries.
  std::vector<Event> WaitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    // On a timeout the events so far are returned, so the caller's comparison fails and shows what
    // did arrive. More events than asked for are returned as well.
    changed_.wait_for(lock, kPatience, [&] { return events_.size() >= count; });
    return events_;
  }

  std::vector<bool> HeldAtReport() {
    std::lock_guard lock(mu_);
    return heldAtReport_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<bool> heldAtReport_;
};

class DesktopLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test tries to connect to an
    // empty address.
    if (session_.Address().empty() || system_.Address().empty()) GTEST_FAIL() << "dbus-daemon did not start";
  }

  std::unique_ptr<Watcher> Start(std::function<void(Event)> onEvent) {
    return Watch({.sessionBus = session_.Address(),
                  .systemBus = system_.Address(),
                  .onEvent = std::move(onEvent),
                  .log = [this](std::string_view line) { logged_.emplace_back(line); }});
  }

  // The buses and the log belong to the fixture, so they outlive the watcher, which is a local of
  // the test body.
  PrivateBus session_;
  PrivateBus system_;
  std::vector<std::string> logged_;
};

TEST_F(DesktopLockTest, FindsTheSessionOfThisProcessAndHoldsADelayInhibitor) {
  FakeLogind logind(system_.Address());
  Reports reports;
  auto watcher = Start(reports.Callback());
  const Following follows = watcher->Follows();
  // All four are already true on return from Watch, with no wait, because it connects and
  // subscribes before it returns.
  EXPECT_TRUE(follows.screenSaver && follows.sessionLock && follows.suspend && follows.suspendDelay);
  EXPECT_TRUE(logged_.empty());
  const auto calls = logind.Calls();
  // Exactly two calls, the inhibitor first and then the session lookup by process id, which
  // succeeds here; GetSession is not called.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "Inhibit('sleep', 'Nivra', 'Locks the vault before the machine suspends', 'delay')");
  EXPECT_EQ(calls[1], "GetSessionByPID(" + std::to_string(::getpid()) + ",)");
}

// A PropertiesChanged of logind's session interface with one property.
GVariant* SessionChanged(const char* interface, const char* property, gboolean value) {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", property, g_variant_new_boolean(value));
  // The third member lists invalidated properties, and a null pointer there makes an empty array.
  // The builder is consumed by this call, and the floating result by Emit.
  return g_variant_new("(sa{sv}as)", interface, &changed, nullptr);
}

TEST_F(DesktopLockTest, ReportsEachLockSignalAndIgnoresTheirLookalikes) {
  FakeLogind logind(system_.Address());
  Peer screenSaver(session_.Address());
  Peer impostor(system_.Address());  // on the system bus, without logind's name
  Reports reports;
  auto watcher = Start(reports.Callback());
  // Grows through the whole test and is compared as a whole each time. Four locks are due before
  // the suspend, so a lock reported once too often would push Suspend out of fifth place in the
  // last comparison.
  std::vector<Event> expected;

  // Each ignored signal goes out before the one that counts; a report of it
  // would come first.
  for (const char* name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
    screenSaver.Emit("/org/freedesktop/ScreenSaver", name, "ActiveChanged", g_variant_new("(b)", FALSE));
    // Sent from a different path than the FALSE before it, and both interface names are tried with
    // both paths: a report has to depend on the interface and the value, not on the path.
    screenSaver.Emit("/org/gnome/ScreenSaver", name, "ActiveChanged", g_variant_new("(b)", TRUE));
    expected.push_back(Event::ScreenLocked);
    EXPECT_EQ(reports.WaitFor(expected.size()), expected) << name;
  }

  // Two near misses before the real one: the right sender with another session's path, then the
  // right path from a sender that does not own logind's name.
  logind.Emit("/org/freedesktop/login1/session/_99", "org.freedesktop.login1.Session", "Lock", nullptr);
  impostor.Emit(kSessionPath, "org.freedesktop.login1.Session", "Lock", nullptr);
  logind.Emit(kSessionPath, "org.freedesktop.login1.Session", "Lock", nullptr);
  expected.push_back(Event::ScreenLocked);
  EXPECT_EQ(reports.WaitFor(expected.size()), expected);

  // A desktop that locks by itself sets the session's LockedHint.
  const char* properties = "org.freedesktop.DBus.Properties";
  // Each of the five signals before the last differs from it in one point: the sender, the
  // session's path, the value, the property's name, or the interface the property belongs to.
  impostor.Emit(kSessionPath, properties, "PropertiesChanged",
                SessionChanged("org.freedesktop.login1.Session", "LockedHint", TRUE));
  logind.Emit("/org/freedesktop/login1/session/_99", properties, "PropertiesChanged",
              SessionChanged("org.freedesktop.login1.Session", "LockedHint", TRUE));
  logind.Emit(kSessionPath, properties, "PropertiesChanged",
              SessionChanged("org.freedesktop.login1.Session", "LockedHint", FALSE));
  logind.Emit(kSessionPath, properties, "PropertiesChanged",
              SessionChanged("org.freedesktop.login1.Session", "IdleHint", TRUE));
  logind.Emit(kSessionPath, properties, "PropertiesChanged",
              SessionChanged("org.freedesktop.login1.Seat", "LockedHint", TRUE));
  logind.Emit(kSessionPath, properties, "PropertiesChanged",
              SessionChanged("org.freedesktop.login1.Session", "LockedHint", TRUE));
  expected.push_back(Event::ScreenLocked);
  EXPECT_EQ(reports.WaitFor(expected.size()), expected);

  impostor.Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                g_variant_new("(b)", TRUE));
  // FALSE is what logind sends on waking, so it must not be reported as a suspend.
  logind.Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
              g_variant_new("(b)", FALSE));
  logind.Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
              g_variant_new("(b)", TRUE));
  expected.push_back(Event::Suspend);
  EXPECT_EQ(reports.WaitFor(expected.size()), expected);
}

TEST_F(DesktopLockTest, TheSuspendWaitsForTheReportAndTheDelayIsTakenAgainOnWaking) {
  FakeLogind logind(system_.Address());
  Reports reports;
  // The fake is passed in so that each report also records whether the inhibitor was still open at
  // that moment.
  auto watcher = Start(reports.Callback(&logind));
  const int first = logind.LastInhibitor();
  ASSERT_GE(first, 0);

  logind.Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
              g_variant_new("(b)", TRUE));
  ASSERT_EQ(reports.WaitFor(1).size(), 1u);
  EXPECT_EQ(reports.HeldAtReport(), std::vector<bool>{true});
  // Released right after the report; poll for real, the close is the watcher's.
  pollfd p{first, POLLIN, 0};
  // The wait is 60 s, given to poll as 60000 ms, and ends as soon as the write end closes.
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1);
  // Follows gives the present state, not the one at the start: the delay is gone once the
  // inhibitor is released.
  EXPECT_FALSE(watcher->Follows().suspendDelay);

  logind.Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
              g_variant_new("(b)", FALSE));
  // The new inhibitor is told by its descriptor number. That works because the fake keeps the
  // first read end open until it is destroyed, so the number cannot be given out again.
  for (const auto until = std::chrono::steady_clock::now() + kPatience;
       logind.LastInhibitor() == first && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(logind.LastInhibitor(), first);
  EXPECT_FALSE(ReadsEndOfFile(logind.LastInhibitor()));
}

TEST_F(DesktopLockTest, WithoutLogindOnTheSystemBusOnlyItsSessionLockIsMissing) {
  Reports reports;
  auto watcher = Start(reports.Callback());
  const Following follows = watcher->Follows();
  EXPECT_TRUE(follows.screenSaver);
  // Subscribing to a signal needs only the bus, so suspend is followed even though nobody owns
  // logind's name. The session and the delay need an answer from logind and are missing.
  EXPECT_TRUE(follows.suspend);
  EXPECT_FALSE(follows.sessionLock);
  EXPECT_FALSE(follows.suspendDelay);
  // Two parts are missing, yet they share a single line.
  EXPECT_EQ(logged_.size(), 1u);
}

TEST(DesktopLockWithoutBusTest, StaysQuietWithOneLogLine) {
  std::vector<std::string> logged;
  int reports = 0;
  // The first pass names a socket that does not exist; the second leaves the address empty, so the
  // one from the environment is used, which does not exist either.
  for (const char* address : {"unix:path=/nonexistent/nivra-test-bus", ""}) {
    logged.clear();
    // An empty address falls back on the environment, here emptied.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session", 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system", 1);
    // Destroyed at the end of each pass, so no callback can still be running when the log is
    // cleared or the count of reports is read.
    auto watcher = Watch({.sessionBus = address,
                          .systemBus = address,
                          .onEvent = [&](Event) { ++reports; },
                          .log = [&](std::string_view line) { logged.emplace_back(line); }});
    const Following follows = watcher->Follows();
    EXPECT_FALSE(follows.screenSaver || follows.sessionLock || follows.suspend || follows.suspendDelay);
    // Fatal, because the next lines read the first element.
    ASSERT_EQ(logged.size(), 1u) << address;
    EXPECT_NE(logged[0].find("no session bus"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("no system bus"), std::string::npos) << logged[0];
  }
  EXPECT_EQ(reports, 0);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace nivra::platform::desktoplock
