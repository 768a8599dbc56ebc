// A person's hands on the private display: pointer clicks and key presses
// sent through the XTEST extension, so the window receives them exactly as it
// would from a real mouse and keyboard.
#pragma once

// After x_display.h (and so after GoogleTest).
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "backend/testsupport/x_display.h"

namespace nivra::testsupport {

inline void MovePointer(const XServer& x, Window window, int wx, int wy) {
  Display* display = x.Dpy();
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), wx, wy, &rx, &ry, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), rx, ry, CurrentTime);
  XSync(display, False);
}

// A left click at a point of the window, in window coordinates.
inline void Click(const XServer& x, Window window, int wx, int wy) {
  MovePointer(x, window, wx, wy);
  XTestFakeButtonEvent(x.Dpy(), 1, True, CurrentTime);
  XTestFakeButtonEvent(x.Dpy(), 1, False, CurrentTime);
  XSync(x.Dpy(), False);
}

// A double click. The X server times the second click, 60 ms after the
// first: a test thread that a busy machine wakes late cannot split it into
// two single clicks.
inline void DoubleClick(const XServer& x, Window window, int wx, int wy) {
  MovePointer(x, window, wx, wy);
  XTestFakeButtonEvent(x.Dpy(), 1, True, CurrentTime);
  XTestFakeButtonEvent(x.Dpy(), 1, False, CurrentTime);
  XTestFakeButtonEvent(x.Dpy(), 1, True, 60);
  XTestFakeButtonEvent(x.Dpy(), 1, False, CurrentTime);
  XSync(x.Dpy(), False);
}

// Presses and releases one key, with an optional modifier held down.
inline void PressKey(const XServer& x, KeySym key, KeySym modifier = NoSymbol) {
  Display* display = x.Dpy();
  const KeyCode held = modifier == NoSymbol ? 0 : XKeysymToKeycode(display, modifier);
  if (held != 0) XTestFakeKeyEvent(display, held, True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (held != 0) XTestFakeKeyEvent(display, held, False, CurrentTime);
  XSync(display, False);
}

// Types printable ASCII text; characters that sit on the shifted level of
// their key are typed with Shift. Keys come at a typist's pace: a burst of
// key events sent at once loses most of its keys on the way into the page.
inline void TypeText(const XServer& x, std::string_view text) {
  Display* display = x.Dpy();
  for (const char c : text) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Printable ASCII characters are their own keysyms.
    const auto key = static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(display, key);
    const bool shifted = code != 0 && XkbKeycodeToKeysym(display, code, 0, 0) != key;
    PressKey(x, key, shifted ? XK_Shift_L : NoSymbol);
  }
}

}  // namespace nivra::testsupport
