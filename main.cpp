// Nivra: the encrypted vault for files received from a phone. Opens the one
// window, hands it the embedded page and the facade, and runs until the
// window closes.
#include <cstdio>
#include <memory>

#include "backend/app/app.h"
#include "backend/app/bindings.h"
#include "backend/app/content_route.h"
#include "backend/app/desktop_locks.h"
#include "backend/platform/embed/embedded_file.h"
#include "backend/platform/logfile/start_log.h"
#include "backend/platform/shell/shell.h"
#include "frontend/page_files.h"
#include "resources/app_icon.h"

int main() {
  // Before anything that can fail, so that its failure leaves a trace.
  nivra::platform::StartLog();
  std::shared_ptr<nivra::app::App> app = nivra::app::NewApp();

  const nivra::platform::EmbeddedFile* icon = nivra::platform::FindFile(nivra::resources::Files(), "/nivra-app-icon.png");
  nivra::platform::shell::Options options{
      .title = "Nivra",
      .width = 1024,
      .height = 768,
      // Alpha 1 of 255, not 255: the page paints its own background.
      .background = {27, 38, 54, 1},
      .icon = icon->bytes,
      .page = nivra::page::Files(),
      .binder = nivra::app::BindApp(app),
      .content = [app](std::string_view method, std::string_view path,
                       std::string_view range) { return nivra::app::AnswerContentRequest(*app, method, path, range); },
      .onStartup = [app](std::shared_ptr<nivra::platform::AppContext> ctx) { app->Startup(std::move(ctx)); },
  };

  // Started before the window, so that a screen lock during the start is
  // not missed; it only locks once the vault is unlocked.
  auto desktopLocks = nivra::app::FollowDesktopLocks(app);
  if (auto ran = nivra::platform::shell::Run(std::move(options)); !ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().Text().c_str());
  }
  desktopLocks.reset();
  // The page's calls have all returned by now; the server's connections
  // may still be running, and must end before main does.
  app->Shutdown();
  return 0;
}
