// A private X display for tests of the window: Xvfb started as a child
// process, and the few Xlib requests a person's eye stands in for (find a
// window by title, take its picture, press its close button).
#pragma once

// GoogleTest is included before this header: Xlib defines macros (None,
// Bool) that clash with names of GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/testsupport/child_process.h"

namespace nivra::testsupport {

inline std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const auto end = std::min(dirs.find(':', start), dirs.size());
    const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3

  std::size_t DistinctColours() const {
    std::unordered_set<std::uint32_t> seen;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) seen.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    return seen.size();
  }

  double Share(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    std::size_t hits = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) hits += rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b;
    return rgb.empty() ? 0.0 : static_cast<double>(hits) / static_cast<double>(rgb.size() / 3);
  }

  bool SavePng(const std::filesystem::path& path) const {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                                 nullptr, nullptr);
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
  }
};

class XServer {
 public:
  XServer() {
    const std::string xvfb = FindOnPath("Xvfb");
    if (xvfb.empty()) throw std::runtime_error("Xvfb is not installed (scripts/install-deps installs it)");
    // -displayfd: Xvfb picks a free display and writes its number to us.
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        xvfb, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    auto number = server_->ReadLine(std::chrono::seconds(60));
    if (!number) throw std::runtime_error("Xvfb did not report a display");
    name_ = ":" + *number;
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open " + name_);
    // Windows come and go while the test looks at them; Xlib's default
    // handler would end the test process on the first BadWindow.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }

  ~XServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  const std::string& Name() const { return name_; }
  Display* Dpy() const { return display_; }

  // The viewable top-level window with exactly this title.
  std::optional<Window> FindWindow(const std::string& title) const {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (Title(children[i]) == title) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  std::string Title(Window window) const {
    XTextProperty text{};
    std::string title;
    if (XGetWMName(display_, window, &text) && text.value != nullptr) {
      title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
      XFree(text.value);
    }
    return title;
  }

  Screenshot Capture(Window window) const { return CaptureDrawable(window); }

  Screenshot CaptureDrawable(Drawable drawable) const {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_, drawable, &root, &x, &y, &width, &height, &border, &depth);
    Screenshot shot{static_cast<int>(width), static_cast<int>(height), {}};
    XImage* image = XGetImage(display_, drawable, 0, 0, static_cast<unsigned>(shot.width),
                              static_cast<unsigned>(shot.height), AllPlanes, ZPixmap);
    if (image == nullptr) return shot;
    shot.rgb.reserve(static_cast<std::size_t>(shot.width * shot.height * 3));
    // Images of pixmaps come without colour masks; they share the screen's visual.
    const Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    const unsigned long red = image->red_mask ? image->red_mask : visual->red_mask;
    const unsigned long green = image->green_mask ? image->green_mask : visual->green_mask;
    const unsigned long blue = image->blue_mask ? image->blue_mask : visual->blue_mask;
    for (int row = 0; row < shot.height; ++row) {
      for (int column = 0; column < shot.width; ++column) {
        const unsigned long pixel = XGetPixel(image, column, row);
        shot.rgb.push_back(static_cast<std::uint8_t>((pixel & red) >> 16));
        shot.rgb.push_back(static_cast<std::uint8_t>((pixel & green) >> 8));
        shot.rgb.push_back(static_cast<std::uint8_t>(pixel & blue));
      }
    }
    XDestroyImage(image);
    return shot;
  }

  // The icon picture that the window hands to window managers. Without a
  // window manager GTK sets only the WM_HINTS pixmap (scaled from our icon),
  // not _NET_WM_ICON.
  std::optional<Screenshot> Icon(Window window) const {
    XWMHints* hints = XGetWMHints(display_, window);
    if (hints == nullptr) return std::nullopt;
    const bool hasPixmap = (hints->flags & IconPixmapHint) != 0;
    const Pixmap pixmap = hints->icon_pixmap;
    XFree(hints);
    if (!hasPixmap) return std::nullopt;
    return CaptureDrawable(pixmap);
  }

  // What the close button of a window manager does.
  void RequestClose(Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
  Display* display_ = nullptr;
};

// The environment nivra gets in the window tests: no accessibility bus and
// no session bus of the desktop's, so it must come up on a bare display.
inline std::vector<std::string> WindowProgramEnvironment(const std::string& display) {
  return {"DISPLAY=" + display, "NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "WAYLAND_DISPLAY"};
}

// The window titled `title` once it appears, while `program` (anything
// with Wait) runs; none when `within` passes first or the program ends, and
// then the program's Wait(0ms) tells which.
template <typename Program>
std::optional<Window> AwaitWindow(const XServer& x, Program& program, const std::string& title,
                                  std::chrono::milliseconds within) {
  const auto by = std::chrono::steady_clock::now() + within;
  std::optional<Window> window;
  while (!(window = x.FindWindow(title)) && std::chrono::steady_clock::now() < by) {
    if (program.Wait(std::chrono::milliseconds(0))) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return window;
}

// Closes the window titled `title` once `reported` is ready, as a person
// would once the page has shown what it was for; gives up when the report
// never comes within `within`. Join the thread after the window's run.
template <typename T>
std::thread CloseOnceReported(const XServer& x, std::string title, const std::future<T>& reported,
                              std::chrono::seconds within) {
  return std::thread([&x, title = std::move(title), &reported, within] {
    if (reported.wait_for(within) != std::future_status::ready) return;
    for (int attempt = 0; attempt < 600; ++attempt) {
      if (auto window = x.FindWindow(title)) {
        x.RequestClose(*window);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

// The window's picture once two captures `settle` apart are equal (nothing
// still moving or loading) and `shows` holds for it, tried until `within`
// has passed; the last picture either way, and whether it was seen.
inline std::pair<Screenshot, bool> AwaitStillPicture(const XServer& x, Window window, std::chrono::milliseconds within,
                                                     const std::function<bool(const Screenshot&)>& shows,
                                                     std::chrono::milliseconds settle = std::chrono::milliseconds(100)) {
  Screenshot shot;
  bool seen = false;
  const auto by = std::chrono::steady_clock::now() + within;
  while (!seen && std::chrono::steady_clock::now() < by) {
    shot = x.Capture(window);
    std::this_thread::sleep_for(settle);
    const Screenshot again = x.Capture(window);
    seen = again.rgb == shot.rgb && shows(shot);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {shot, seen};
}

}  // namespace nivra::testsupport
