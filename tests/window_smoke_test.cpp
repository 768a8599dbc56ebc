// The real program in a real window: build/nivra on a private Xvfb display
// with a temporary home. It must show one window titled "Nivra" of the
// configured size with the icon set, paint the embedded page, and end with
// status 0 when the window is closed. The last screenshot is kept for a
// person to look at (window-smoke.png in the test directory).
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "backend/testsupport/child_process.h"
#include "backend/testsupport/temp_home.h"
#include "backend/testsupport/x_display.h"

namespace {

using nivra::testsupport::ChildProcess;
using nivra::testsupport::Screenshot;
using nivra::testsupport::TempHome;
using nivra::testsupport::XServer;
using namespace std::chrono_literals;

// Bounds for what never happens when things work; they never pace the test.
constexpr auto kAppear = 60s;
constexpr auto kExit = 60s;

TEST(WindowSmokeTest, ShowsThePageAndEndsCleanlyWhenTheWindowIsClosed) {
  TempHome home;
  XServer x;
  ChildProcess program({NIVRA_PROGRAM}, nivra::testsupport::WindowProgramEnvironment(x.Name()));

  const auto appearBy = std::chrono::steady_clock::now() + kAppear;
  std::optional<Window> window = nivra::testsupport::AwaitWindow(x, program, "Nivra", kAppear);
  ASSERT_TRUE(window || !program.Wait(0ms)) << "nivra ended before showing its window";
  ASSERT_TRUE(window) << "no window titled \"Nivra\" appeared";

  // The page has painted once its white background fills most of the window
  // and the logo and text bring colours of their own.
  Screenshot shot;
  while (std::chrono::steady_clock::now() < appearBy) {
    shot = x.Capture(*window);
    if (shot.Share(0xff, 0xff, 0xff) > 0.5 && shot.DistinctColours() > 16) break;
    std::this_thread::sleep_for(200ms);
  }
  const auto saved = std::filesystem::path(NIVRA_TEST_OUTPUT) / "window-smoke.png";
  EXPECT_TRUE(shot.SavePng(saved)) << saved;
  EXPECT_EQ(shot.width, 1024);
  EXPECT_EQ(shot.height, 768);
  EXPECT_GT(shot.Share(0xff, 0xff, 0xff), 0.5) << "the page's white background is missing; see " << saved;
  EXPECT_GT(shot.DistinctColours(), 16u) << "the page shows nothing but its background; see " << saved;

  // GTK hands the icon over in an idle moment after mapping the window.
  std::optional<Screenshot> icon;
  while (!(icon = x.Icon(*window)) && std::chrono::steady_clock::now() < appearBy) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(icon) << "the window has no icon";
  const auto savedIcon = std::filesystem::path(NIVRA_TEST_OUTPUT) / "window-smoke-icon.png";
  EXPECT_TRUE(icon->SavePng(savedIcon)) << savedIcon;
  EXPECT_EQ(icon->width, 1024) << "the compiled-in icon is 1024 by 1024";
  EXPECT_EQ(icon->width, icon->height);
  // GTK's stand-in would be flat; ours has its gradient and shield.
  EXPECT_GT(icon->DistinctColours(), 16u) << "see " << savedIcon;

  // Startup ran: it makes the program's data directory.
  EXPECT_TRUE(std::filesystem::is_directory(home.DataHome() / "Nivra"));

  x.RequestClose(*window);
  const auto status = program.Wait(kExit);
  ASSERT_TRUE(status) << "nivra kept running after its window was closed";
  EXPECT_TRUE(WIFEXITED(*status)) << "nivra did not exit normally";
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(WindowSmokeTest, WithoutADisplayItSaysSoAndReturnsNormally) {
  TempHome home;
  ChildProcess program({NIVRA_PROGRAM}, {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND=x11"},
                       ChildProcess::Stderr::kWithStdout);
  std::string output;
  while (auto line = program.ReadLine(kExit)) output += *line + "\n";
  const auto status = program.Wait(kExit);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(output.find("Error: cannot open display\n"), std::string::npos) << output;
}

TEST(WindowSmokeTest, AStartThatCannotMakeItsDirectoriesEndsWithTheFatalLog) {
  TempHome home;
  // The cache home is a file, so the temporary directory falls back to the
  // working directory, where a file of that name is in the way.
  nivra::testsupport::WriteFileText(home.Root() / "cache-file", "");
  home.SetEnv("XDG_CACHE_HOME", (home.Root() / "cache-file").string());
  nivra::testsupport::WriteFileText(home.Root() / "work" / "temp", "");
  XServer x;
  ChildProcess program({NIVRA_PROGRAM}, nivra::testsupport::WindowProgramEnvironment(x.Name()), ChildProcess::Stderr::kWithStdout,
                       (home.Root() / "work").string());
  std::string output;
  while (auto line = program.ReadLine(kExit)) output += *line + "\n";
  const auto status = program.Wait(kExit);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(output.find("Failed to initialize auth service: initialization failed\n"), std::string::npos) << output;
}

}  // namespace
