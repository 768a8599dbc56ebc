// nivra-devhost: the facade and the embedded page, with the bridge carried
// over HTTP on 127.0.0.1, so the page can be driven in an ordinary browser by
// tests and during development. Never installed.
//
//   nivra-devhost [--port N] [--test-hooks] [--idle-lock-seconds]
//
// --idle-lock-seconds makes each minute of the idle lock's setting last one
// second, so that a flow can watch the idle lock come.
// The first line on standard output is "listening on http://127.0.0.1:PORT/".
// Data locations, the log's included, come from HOME and the XDG variables,
// as for the window.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "backend/app/app.h"
#include "backend/app/bindings.h"
#include "backend/app/content_route.h"
#include "backend/app/desktop_locks.h"
#include "backend/platform/logfile/start_log.h"
#include "frontend/page_files.h"
#include "tools/devhost/event_stream.h"
#include "tools/devhost/server.h"
#include "tools/devhost/test_hooks.h"

namespace {

struct Options {
  std::uint16_t port = 0;
  bool testHooks = false;
  bool idleLockSeconds = false;
};

bool ParsePort(std::string_view text, std::uint16_t& port) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--test-hooks") {
      options.testHooks = true;
    } else if (arg == "--idle-lock-seconds") {
      options.idleLockSeconds = true;
    } else if (arg == "--port" && i + 1 < argc) {
      if (!ParsePort(argv[++i], options.port)) return false;
    } else if (arg.starts_with("--port=")) {
      if (!ParsePort(arg.substr(7), options.port)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: nivra-devhost [--port N] [--test-hooks] [--idle-lock-seconds]\n");
    return 2;
  }

  // The same log as the window's, under the XDG state directory of the
  // environment it runs in.
  nivra::platform::StartLog();
  auto events = std::make_shared<nivra::devhost::EventHub>();
  nivra::app::AppOptions appOptions;
  if (options.idleLockSeconds) {
    appOptions.idleMinute = std::chrono::seconds(1);
    appOptions.idleCheckEvery = std::chrono::milliseconds(100);
  }
  // Tests look at what would have been shown; no file manager opens.
  auto shownFolders = std::make_shared<nivra::devhost::ShownFolders>();
  if (options.testHooks) {
    appOptions.showFolder = [shownFolders](const std::filesystem::path& dir) { return shownFolders->Show(dir); };
  }
  std::shared_ptr<nivra::app::App> app = nivra::app::NewApp(std::move(appOptions));
  app->Startup(events);
  auto desktopLocks = nivra::app::FollowDesktopLocks(app);

  auto binder = nivra::app::BindApp(app);
  if (options.testHooks) binder = nivra::devhost::WithTestHooks(std::move(binder), events, shownFolders);

  nivra::devhost::Server server(std::move(binder), nivra::page::Files(), events,
                                [app](std::string_view method, std::string_view path, std::string_view range) {
                                  return nivra::app::AnswerContentRequest(*app, method, path, range);
                                });
  auto port = server.Listen(options.port);
  if (!port) {
    std::fprintf(stderr, "Error: %s\n", port.error().Text().c_str());
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%u/\n", static_cast<unsigned>(*port));
  std::fflush(stdout);
  server.Serve();
}
