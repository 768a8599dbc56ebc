// The password screens in the real program: build/nivra on a private Xvfb
// display with a temporary home, driven with the pointer and the keyboard as
// a person would. The test finds the fields by their outlines and the submit
// buttons by their fill in the window's picture, so it sees what a person
// sees; each screen's picture is kept for a person to look at (window-*.png
// in the test directory).
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "backend/testsupport/child_process.h"
#include "backend/testsupport/temp_home.h"
#include "backend/testsupport/x_input.h"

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

// The page's colours as they reach the screen, copied from frontend/src/theme.ts.
// The page draws each as a flat colour, so they are matched exactly.
constexpr Rgb kFieldBorder{0x5f, 0x63, 0x68};     // colors.lightGray, an idle field's border and its hint
constexpr Rgb kPrimary{0x25, 0x63, 0xeb};         // colors.primary, a focused field's border, filled buttons
constexpr Rgb kPrimaryHover{0x1d, 0x4e, 0xd8};    // colors.primaryHover, a filled button under the pointer
constexpr Rgb kControlBorder{0x6c, 0x75, 0x7d};   // colors.controlBorder, outline (secondary) buttons such as Lock
constexpr Rgb kSidebarLine{0xe9, 0xec, 0xef};     // colors.divider, the sidebar's right edge
constexpr Rgb kErrorBackground{0xfe, 0xf2, 0xf2}; // colors.errorBackground, the error box
constexpr Rgb kSuccess{0x15, 0x80, 0x3d};         // colors.success, the toast's background
constexpr int kCornerRadius = 6;                  // borderRadius.default, 0.375rem at 16px

struct Box {
  int left, top, right, bottom;
  int CentreX() const { return (left + right) / 2; }
  int CentreY() const { return (top + bottom) / 2; }
};

bool Overlap(const Box& a, const Box& b) {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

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
      return Overlap(box, m);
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

// Solid boxes of `fill` at least `minWidth` wide: the connected pixels of
// exactly that colour, kept where they cover most of their bounding box. A
// label's letters only leave holes in a filled button, while an outline of
// the same colour covers next to nothing of its box.
std::vector<Box> FilledBoxes(const Screenshot& shot, Rgb fill, int minWidth) {
  std::vector<bool> seen(static_cast<std::size_t>(shot.width) * shot.height);
  std::vector<Box> boxes;
  std::vector<std::pair<int, int>> pending;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (seen[y * shot.width + x] || !Is(shot, x, y, fill)) continue;
      Box box{x, y, x, y};
      std::size_t pixels = 0;
      pending.assign({{x, y}});
      seen[y * shot.width + x] = true;
      while (!pending.empty()) {
        const auto [px, py] = pending.back();
        pending.pop_back();
        ++pixels;
        box = {std::min(box.left, px), std::min(box.top, py), std::max(box.right, px), std::max(box.bottom, py)};
        for (const auto& [nx, ny] : {std::pair{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}}) {
          if (nx < 0 || ny < 0 || nx >= shot.width || ny >= shot.height) continue;
          const auto at = static_cast<std::size_t>(ny) * shot.width + nx;
          if (seen[at] || !Is(shot, nx, ny, fill)) continue;
          seen[at] = true;
          pending.emplace_back(nx, ny);
        }
      }
      const auto area = static_cast<std::size_t>(box.right - box.left + 1) * (box.bottom - box.top + 1);
      if (box.right - box.left + 1 >= minWidth && pixels * 2 > area) boxes.push_back(box);
    }
  }
  return boxes;
}

// A password form as the window draws it: outlined fields (grey, or blue
// while focused) and filled primary buttons, each top to bottom.
// Far less than a button's 44 px, far more than an edge's 2 px.
constexpr int kMinButtonHeight = 16;

struct Form {
  std::vector<Box> fields;
  std::vector<Box> buttons;

  // `count` fields, with a button as wide as they are right below the last:
  // the form's submit button, not some other blue box on the screen. A
  // field's box is found from its straight edges, which stop short of the
  // rounded corners, while the button's fill reaches out to its sides.
  bool Has(std::size_t count) const {
    if (fields.size() != count || buttons.empty()) return false;
    const Box& last = fields.back();
    const Box& submit = buttons.front();
    const auto overhangs = [](int by) { return by >= 0 && by <= kCornerRadius + 1; };
    return submit.top > last.bottom && overhangs(last.left - submit.left) && overhangs(submit.right - last.right);
  }
  const Box& Submit() const { return buttons.front(); }
};

Form PasswordForm(const Screenshot& shot) {
  Form form;
  // Under the pointer a button takes the hover colour, border and all.
  form.buttons = FilledBoxes(shot, kPrimary, 200);
  std::ranges::copy(FilledBoxes(shot, kPrimaryHover, 200), std::back_inserter(form.buttons));
  // A focused field's straight top and bottom edges are solid lines of the
  // same blue: a button is taller than a line.
  std::erase_if(form.buttons, [](const Box& box) { return box.bottom - box.top < kMinButtonHeight; });
  // A filled button's edges would pass for an outline of the focus colour.
  for (const Box& box : OutlinedBoxes(shot, {kFieldBorder, kPrimary}, 200, shot.width)) {
    if (std::ranges::none_of(form.buttons, [&](const Box& button) { return Overlap(box, button); })) {
      form.fields.push_back(box);
    }
  }
  std::ranges::sort(form.fields, {}, &Box::top);
  std::ranges::sort(form.buttons, {}, &Box::top);
  return form;
}

// The outline (secondary) buttons of the sidebar; Lock is the only one.
std::vector<Box> SidebarButtons(const Screenshot& shot) { return OutlinedBoxes(shot, {kControlBorder}, 150, 250); }

// The toast that reports a success, in the window's lower right quarter.
bool ShowsSuccessToast(const Screenshot& shot) {
  return std::ranges::any_of(FilledBoxes(shot, kSuccess, 200), [&](const Box& box) {
    return box.left > shot.width / 2 && box.top > shot.height / 2;
  });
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
    for (int x = field.left; x <= field.right; ++x) coloured += Is(shot, x, y, kPrimary);
    if (coloured * 2 > field.right - field.left) return true;
  }
  return false;
}

// The hidden characters of a password field: the dots along its middle row.
// The caret, one pixel wide, is not one of them. Nor is an empty field's
// hint: it is drawn in kFieldBorder's grey, and its letters' smoothed edges
// only get lighter than that, while the typed dots' cores are darker.
std::size_t DotsIn(const Screenshot& shot, const Box& field) {
  std::size_t dots = 0;
  int width = 0;
  const int y = field.CentreY();
  const auto darkest = std::min({kFieldBorder.r, kFieldBorder.g, kFieldBorder.b});
  for (int x = field.left + 4; x <= field.right - 4; ++x) {
    const auto i = (static_cast<std::size_t>(y) * shot.width + x) * 3;
    const bool dark = std::max({shot.rgb[i], shot.rgb[i + 1], shot.rgb[i + 2]}) < darkest;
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
    // The password field has the keyboard from the start, and a caret that
    // blinks would keep the picture from ever standing still: the desktop
    // setting a user may choose too turns the blinking off.
    nivra::testsupport::WriteFileText(home_.ConfigHome() / "gtk-3.0" / "settings.ini",
                                      "[Settings]\ngtk-cursor-blink=false\n");
    program_.emplace(std::vector<std::string>{NIVRA_PROGRAM},
                     nivra::testsupport::WindowProgramEnvironment(x_.Name()));
    window_ = nivra::testsupport::AwaitWindow(x_, *program_, "Nivra", kAppear);
    ASSERT_TRUE(window_ || !program_->Wait(0ms)) << "nivra ended before showing its window";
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
    return nivra::testsupport::AwaitStillPicture(x_, *window_, kAppear, shows);
  }

  // Clicks into a field and types, then waits until the field holds as many
  // characters as were typed: the web view takes clicks and keys through
  // separate queues, so the next click could otherwise overtake the keys.
  void TypeInto(const Box& field, std::string_view text, bool replace = false) {
    ClickAt(field);
    if (replace) {
      // Keys that overtook the click would go to whatever had the focus before.
      AwaitFocus(field);
      Press(XK_a, XK_Control_L);
    }
    TypeIntoFocused(field, text);
  }

  // Types into the field that should hold the focus without a click: once
  // the field shows it has it, or the keys would go nowhere.
  void TypeIntoFocused(const Box& field, std::string_view text) {
    AwaitFocus(field);
    Type(text);
    const auto [shot, typed] = WaitFor([&](const Screenshot& s) { return DotsIn(s, field) == text.size(); });
    if (!typed) {
      const auto saved = std::filesystem::path(NIVRA_TEST_OUTPUT) / "window-typing.png";
      shot.SavePng(saved);
      ADD_FAILURE() << "the field holds " << DotsIn(shot, field) << " characters, not " << text.size() << "; see "
                    << saved;
    }
  }

  void AwaitFocus(const Box& field) {
    if (!WaitFor([&](const Screenshot& s) { return HasFocus(s, field); }).second) {
      ADD_FAILURE() << "the field never showed the focus";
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
  auto shot = Await("window-create-password.png", [](const Screenshot& s) { return PasswordForm(s).Has(2); });
  auto form = PasswordForm(shot);
  ASSERT_TRUE(form.Has(2));
  EXPECT_FALSE(ShowsSidebar(shot));
  EXPECT_FALSE(std::filesystem::exists(home_.DataHome() / "Nivra" / ".nvault"));

  // The first field has the keyboard at start: no click before typing.
  TypeIntoFocused(form.fields[0], "correct horse");
  TypeInto(form.fields[1], "correct horse");
  ClickAt(form.Submit());
  shot = Await("window-received.png", ShowsSidebar);
  EXPECT_TRUE(std::filesystem::exists(home_.DataHome() / "Nivra" / ".nvault"));

  // "Lock" at the bottom of the sidebar.
  const auto lock = SidebarButtons(shot);
  ASSERT_EQ(lock.size(), 1u) << "no Lock button in the sidebar";
  EXPECT_GT(lock[0].top, shot.height * 3 / 4) << "Lock sits at the bottom";
  ClickAt(lock[0]);
  shot = Await("window-login.png", [](const Screenshot& s) { return !ShowsSidebar(s) && PasswordForm(s).Has(1); });
  form = PasswordForm(shot);
  ASSERT_TRUE(form.Has(1));
  EXPECT_EQ(ErrorBoxShare(shot), 0.0);

  // A wrong password, typed straight after Lock and sent with Enter.
  TypeIntoFocused(form.fields[0], "wrong horse");
  Press(XK_Return);
  shot = Await("window-login-error.png", [](const Screenshot& s) { return ErrorBoxShare(s) > 0.005; });
  EXPECT_FALSE(ShowsSidebar(shot));

  // The field keeps what was typed, selected: the right password typed
  // over it replaces it, with no click and no Ctrl+A.
  form = PasswordForm(shot);
  ASSERT_TRUE(form.Has(1));
  EXPECT_EQ(DotsIn(shot, form.fields[0]), 11u);
  TypeIntoFocused(form.fields[0], "correct horse");
  Press(XK_Return);
  Await("window-unlocked.png", ShowsSidebar);
}

TEST_F(WindowAuthTest, ChangesThePasswordOnTheSettingsScreen) {
  auto shot = Await("window-create-password.png", [](const Screenshot& s) { return PasswordForm(s).Has(2); });
  auto form = PasswordForm(shot);
  ASSERT_TRUE(form.Has(2));
  TypeInto(form.fields[0], "correct horse");
  TypeInto(form.fields[1], "correct horse");
  ClickAt(form.Submit());
  shot = Await("window-received.png", ShowsSidebar);

  // "Settings", the sidebar's third entry.
  ClickAt(Box{40, 220, 200, 260});
  shot = Await("window-settings.png", [](const Screenshot& s) { return ShowsSidebar(s) && PasswordForm(s).Has(3); });
  form = PasswordForm(shot);
  ASSERT_TRUE(form.Has(3));
  // Current, new, confirm, and the section's button, top to bottom.
  const auto current = form.fields[0];
  TypeInto(form.fields[0], "correct horse");
  TypeInto(form.fields[1], "battery staple");
  TypeInto(form.fields[2], "battery staple");
  EXPECT_FALSE(ShowsSuccessToast(shot));
  ClickAt(form.Submit());
  // The fields are emptied and a toast reports it once the change has returned.
  shot = Await("window-password-changed.png",
               [&](const Screenshot& s) { return DotsIn(s, current) == 0 && ShowsSuccessToast(s); });

  const auto lock = SidebarButtons(shot);
  ASSERT_EQ(lock.size(), 1u) << "no Lock button in the sidebar";
  ClickAt(lock[0]);
  shot = Await("window-login.png", [](const Screenshot& s) { return !ShowsSidebar(s) && PasswordForm(s).Has(1); });
  form = PasswordForm(shot);
  ASSERT_TRUE(form.Has(1));
  TypeInto(form.fields[0], "correct horse");
  Press(XK_Return);
  shot = Await("window-old-password-refused.png", [](const Screenshot& s) { return ErrorBoxShare(s) > 0.005; });
  EXPECT_FALSE(ShowsSidebar(shot));
  form = PasswordForm(shot);
  ASSERT_TRUE(form.Has(1));
  TypeInto(form.fields[0], "battery staple", true);
  Press(XK_Return);
  Await("window-new-password-unlocked.png", ShowsSidebar);
}

}  // namespace
