// The password screens in the real program: build/nivra on a private Xvfb
// display with a temporary home, driven with the pointer and the keyboard as
// a person would. The test finds the fields and buttons by their borders in
// the window's picture, so it sees what a person sees; each screen's picture
// is kept for a person to look at (window-*.png in the test directory).
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "backend/platform/shell/x_input.h"
#include "backend/testsupport/child_process.h"
#include "backend/testsupport/temp_home.h"

namespace {

using nivra::testsupport::ChildProcess;
using nivra::testsupport::Screenshot;
using nivra::testsupport::TempHome;
using nivra::testsupport::XServer;
using namespace std::chrono_literals;

// A bound for what never happens when things work; it never paces the test.
constexpr auto kAppear = 60s;

struct Rgb {
  std::uint8_t r, g, b;
};

// The page's colours as they reach the screen.
constexpr Rgb kFieldBorder{0x5f, 0x63, 0x68};    // colors.lightGray, fields and submit button
constexpr Rgb kFocusBorder{0x25, 0x63, 0xeb};    // colors.primary, the focused field
constexpr Rgb kLockBorder{0xcf, 0xcf, 0xcf};     // the Lock button
constexpr Rgb kSidebarLine{0xe9, 0xec, 0xef};    // the sidebar's right edge
constexpr Rgb kErrorBackground{252, 218, 218};   // colors.error at 20 % over white

struct Box {
  int left, top, right, bottom;
  int CentreX() const { return (left + right) / 2; }
  int CentreY() const { return (top + bottom) / 2; }
};

bool Is(const Screenshot& shot, int x, int y, Rgb c) {
  const auto i = (static_cast<std::size_t>(y) * shot.width + x) * 3;
  return shot.rgb[i] == c.r && shot.rgb[i + 1] == c.g && shot.rgb[i + 2] == c.b;
}

bool IsAny(const Screenshot& shot, int x, int y, std::initializer_list<Rgb> colours) {
  return std::ranges::any_of(colours, [&](Rgb c) { return Is(shot, x, y, c); });
}

// Outlined boxes at least `minWidth` wide and left of `maxX`: a horizontal
// run of a border colour is a top edge, and the next run below with the same
// ends is its bottom edge.
std::vector<Box> OutlinedBoxes(const Screenshot& shot, std::initializer_list<Rgb> border, int minWidth, int maxX) {
  struct Run {
    int left, right, y;
  };
  std::vector<Run> runs;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < std::min(maxX, shot.width);) {
      if (!IsAny(shot, x, y, border)) {
        ++x;
        continue;
      }
      int end = x;
      while (end + 1 < std::min(maxX, shot.width) && IsAny(shot, end + 1, y, border)) ++end;
      if (end - x + 1 >= minWidth) runs.push_back({x, end, y});
      x = end + 1;
    }
  }
  auto sameEnds = [](const Run& a, const Run& b) { return std::abs(a.left - b.left) <= 1 && std::abs(a.right - b.right) <= 1; };
  std::vector<Box> boxes;
  std::vector<bool> used(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (used[i]) continue;
    // Skip the further rows of a thick top edge.
    std::size_t last = i;
    while (last + 1 < runs.size() && runs[last + 1].y == runs[last].y + 1 && sameEnds(runs[i], runs[last + 1])) {
      used[++last] = true;
    }
    for (std::size_t j = last + 1; j < runs.size(); ++j) {
      if (used[j] || !sameEnds(runs[i], runs[j]) || runs[j].y <= runs[last].y + 1) continue;
      std::size_t bottom = j;
      used[j] = true;
      while (bottom + 1 < runs.size() && runs[bottom + 1].y == runs[bottom].y + 1 && sameEnds(runs[i], runs[bottom + 1])) {
        used[++bottom] = true;
      }
      boxes.push_back({runs[i].left, runs[i].y, runs[i].right, runs[bottom].y});
      break;
    }
  }
  // The rows of a thick rounded border differ in length (the corners cut the
  // outer rows shorter), so they pair up as overlapping boxes: one box each.
  std::vector<Box> merged;
  for (const Box& box : boxes) {
    auto overlapping = std::ranges::find_if(merged, [&](const Box& m) {
      return box.left <= m.right && m.left <= box.right && box.top <= m.bottom && m.top <= box.bottom;
    });
    if (overlapping == merged.end()) {
      merged.push_back(box);
    } else {
      *overlapping = {std::min(box.left, overlapping->left), std::min(box.top, overlapping->top),
                      std::max(box.right, overlapping->right), std::max(box.bottom, overlapping->bottom)};
    }
  }
  return merged;
}

// The password forms' fields and submit button, top to bottom.
std::vector<Box> FormControls(const Screenshot& shot) {
  return OutlinedBoxes(shot, {kFieldBorder, kFocusBorder}, 200, shot.width);
}

bool ShowsSidebar(const Screenshot& shot) {
  // A 1px line down the whole height at the right edge of the 250px column.
  const int x = 249;
  int hits = 0;
  for (int y = 0; y < shot.height; ++y) hits += Is(shot, x, y, kSidebarLine);
  return hits > shot.height * 9 / 10;
}

// Whether the field shows the focus colour along most of its top edge.
bool HasFocus(const Screenshot& shot, const Box& field) {
  for (int y = std::max(0, field.top - 1); y <= field.top + 1; ++y) {
    int coloured = 0;
    for (int x = field.left; x <= field.right; ++x) coloured += Is(shot, x, y, kFocusBorder);
    if (coloured * 2 > field.right - field.left) return true;
  }
  return false;
}

// The hidden characters of a password field: the dots along its middle row.
// The caret, one pixel wide, is not one of them.
std::size_t DotsIn(const Screenshot& shot, const Box& field) {
  std::size_t dots = 0;
  int width = 0;
  const int y = field.CentreY();
  for (int x = field.left + 4; x <= field.right - 4; ++x) {
    const auto i = (static_cast<std::size_t>(y) * shot.width + x) * 3;
    const bool dark = shot.rgb[i] + shot.rgb[i + 1] + shot.rgb[i + 2] < 500;
    if (dark) {
      ++width;
    } else {
      dots += width >= 3;
      width = 0;
    }
  }
  return dots;
}

double ErrorBoxShare(const Screenshot& shot) { return shot.Share(kErrorBackground.r, kErrorBackground.g, kErrorBackground.b); }

class WindowAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.emplace(std::vector<std::string>{NIVRA_PROGRAM},
                     std::vector<std::string>{"DISPLAY=" + x_.Name(), "NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "WAYLAND_DISPLAY"});
    const auto by = std::chrono::steady_clock::now() + kAppear;
    while (!(window_ = x_.FindWindow("Nivra")) && std::chrono::steady_clock::now() < by) {
      ASSERT_FALSE(program_->Wait(0ms)) << "nivra ended before showing its window";
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(window_) << "no window titled \"Nivra\" appeared";
  }

  void TearDown() override {
    if (!window_) return;
    x_.RequestClose(*window_);
    const auto status = program_->Wait(kAppear);
    ASSERT_TRUE(status) << "nivra kept running after its window was closed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }

  // The window's picture once `shows` holds for it; the last picture is
  // saved under `name` either way, so a failure can be looked at.
  Screenshot Await(const std::string& name, const std::function<bool(const Screenshot&)>& shows) {
    auto [shot, seen] = WaitFor(shows);
    const auto saved = std::filesystem::path(NIVRA_TEST_OUTPUT) / name;
    EXPECT_TRUE(shot.SavePng(saved)) << saved;
    EXPECT_TRUE(seen) << "the window never showed what " << name << " should; see " << saved;
    return shot;
  }

  std::pair<Screenshot, bool> WaitFor(const std::function<bool(const Screenshot&)>& shows) {
    Screenshot shot;
    bool seen = false;
    const auto by = std::chrono::steady_clock::now() + kAppear;
    while (!seen && std::chrono::steady_clock::now() < by) {
      // Two equal pictures in a row: nothing is still moving or loading.
      shot = x_.Capture(*window_);
      std::this_thread::sleep_for(100ms);
      const Screenshot again = x_.Capture(*window_);
      seen = again.rgb == shot.rgb && shows(shot);
      if (!seen) std::this_thread::sleep_for(100ms);
    }
    return {shot, seen};
  }

  // Clicks into a field and types, then waits until the field holds as many
  // characters as were typed: the web view takes clicks and keys through
  // separate queues, so the next click could otherwise overtake the keys.
  void TypeInto(const Box& field, std::string_view text, bool replace = false) {
    ClickAt(field);
    // Keys that overtook the click would go to whatever had the focus
    // before: type once the field shows it has it.
    if (!WaitFor([&](const Screenshot& s) { return HasFocus(s, field); }).second) {
      ADD_FAILURE() << "the field never showed the focus";
    }
    if (replace) Press(XK_a, XK_Control_L);
    Type(text);
    const auto [shot, typed] = WaitFor([&](const Screenshot& s) { return DotsIn(s, field) == text.size(); });
    if (!typed) {
      const auto saved = std::filesystem::path(NIVRA_TEST_OUTPUT) / "window-typing.png";
      shot.SavePng(saved);
      ADD_FAILURE() << "the field holds " << DotsIn(shot, field) << " characters, not " << text.size() << "; see "
                    << saved;
    }
  }

  void ClickAt(const Box& box) { nivra::testsupport::Click(x_, *window_, box.CentreX(), box.CentreY()); }
  void Type(std::string_view text) { nivra::testsupport::TypeText(x_, text); }
  void Press(KeySym key, KeySym modifier = NoSymbol) { nivra::testsupport::PressKey(x_, key, modifier); }

  TempHome home_;
  XServer x_;
  std::optional<ChildProcess> program_;
  std::optional<Window> window_;
};

TEST_F(WindowAuthTest, CreatesAPasswordLocksAndLogsInWithPointerAndKeyboard) {
  // First run: two fields and SAVE.
  auto shot = Await("window-create-password.png", [](const Screenshot& s) { return FormControls(s).size() == 3; });
  auto controls = FormControls(shot);
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_FALSE(ShowsSidebar(shot));
  EXPECT_FALSE(std::filesystem::exists(home_.DataHome() / "Nivra" / ".nvault"));

  TypeInto(controls[0], "correct horse");
  TypeInto(controls[1], "correct horse");
  ClickAt(controls[2]);
  shot = Await("window-received.png", ShowsSidebar);
  EXPECT_TRUE(std::filesystem::exists(home_.DataHome() / "Nivra" / ".nvault"));

  // "Lock" at the bottom of the sidebar.
  const auto lock = OutlinedBoxes(shot, {kLockBorder}, 150, 250);
  ASSERT_EQ(lock.size(), 1u) << "no Lock button in the sidebar";
  EXPECT_GT(lock[0].top, shot.height * 3 / 4) << "Lock sits at the bottom";
  ClickAt(lock[0]);
  shot = Await("window-login.png", [](const Screenshot& s) { return !ShowsSidebar(s) && FormControls(s).size() == 2; });
  controls = FormControls(shot);
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(ErrorBoxShare(shot), 0.0);

  // A wrong password, sent with Enter.
  TypeInto(controls[0], "wrong horse");
  Press(XK_Return);
  shot = Await("window-login-error.png", [](const Screenshot& s) { return ErrorBoxShare(s) > 0.005; });
  EXPECT_FALSE(ShowsSidebar(shot));

  // The field keeps what was typed; replace it with the right password.
  const auto field = FormControls(shot);
  ASSERT_EQ(field.size(), 2u);
  EXPECT_EQ(DotsIn(shot, field[0]), 11u);
  TypeInto(field[0], "correct horse", true);
  Press(XK_Return);
  Await("window-unlocked.png", ShowsSidebar);
}

TEST_F(WindowAuthTest, ChangesThePasswordOnTheSettingsScreen) {
  auto shot = Await("window-create-password.png", [](const Screenshot& s) { return FormControls(s).size() == 3; });
  auto controls = FormControls(shot);
  ASSERT_EQ(controls.size(), 3u);
  TypeInto(controls[0], "correct horse");
  TypeInto(controls[1], "correct horse");
  ClickAt(controls[2]);
  shot = Await("window-received.png", ShowsSidebar);

  // "Settings", the sidebar's third entry.
  ClickAt(Box{40, 220, 200, 260});
  shot = Await("window-settings.png", [](const Screenshot& s) { return ShowsSidebar(s) && FormControls(s).size() >= 4; });
  controls = FormControls(shot);
  ASSERT_GE(controls.size(), 4u);
  // Current, new, confirm, and the section's button, top to bottom.
  TypeInto(controls[0], "correct horse");
  TypeInto(controls[1], "battery staple");
  TypeInto(controls[2], "battery staple");
  ClickAt(controls[3]);
  // The fields are emptied once the change has returned.
  shot = Await("window-password-changed.png", [&](const Screenshot& s) { return DotsIn(s, controls[0]) == 0; });

  const auto lock = OutlinedBoxes(shot, {kLockBorder}, 150, 250);
  ASSERT_EQ(lock.size(), 1u) << "no Lock button in the sidebar";
  ClickAt(lock[0]);
  shot = Await("window-login.png", [](const Screenshot& s) { return !ShowsSidebar(s) && FormControls(s).size() == 2; });
  controls = FormControls(shot);
  ASSERT_EQ(controls.size(), 2u);
  TypeInto(controls[0], "correct horse");
  Press(XK_Return);
  shot = Await("window-old-password-refused.png", [](const Screenshot& s) { return ErrorBoxShare(s) > 0.005; });
  EXPECT_FALSE(ShowsSidebar(shot));
  TypeInto(FormControls(shot)[0], "battery staple", true);
  Press(XK_Return);
  Await("window-new-password-unlocked.png", ShowsSidebar);
}

}  // namespace
