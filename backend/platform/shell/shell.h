// The desktop shell: one GTK window with a WebKit web view that shows the
// embedded page from our own URI scheme and carries the bridge. The page can
// reach nothing but its own files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "backend/base/error.h"
#include "backend/platform/bridge/bridge.h"
#include "backend/platform/contenthttp/contentserve/answer.h"
#include "backend/platform/context/app_context.h"
#include "backend/platform/embed/embedded_file.h"

namespace nivra::platform::shell {

inline const Error ErrNoDisplay{"cannot open display"};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct Options {
  std::string title;
  int width = 0;
  int height = 0;
  Rgba background;
  std::span<const unsigned char> icon;  // a PNG image
  std::span<const EmbeddedFile> page;   // must hold /index.html
  bridge::Binder binder;
  // Answers the page's requests under /files/ (method, path, the Range
  // header's value); run on a worker thread, since it may read and
  // authenticate a whole stored file first. Unset: every such request is
  // not found.
  std::function<contentserve::Answer(std::string_view method, std::string_view path, std::string_view range)>
      content;
  // Called once on the UI thread, before the page loads.
  std::function<void(std::shared_ptr<AppContext>)> onStartup;
};

// Shows the window and returns when it has been closed, after the calls
// still running have finished. Fails without showing anything when there is
// no display to show it on.
Status Run(Options options);

}  // namespace nivra::platform::shell
