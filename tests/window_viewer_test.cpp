// A received picture, PDF and video in the real program's viewer: the vault is filled first
// by the real facade in this process, with nivra-send over loopback TLS, and
// then build/nivra opens it on a private Xvfb display, driven with the
// pointer and the keyboard. The pictures are kept for a person to look at
// (window-viewer-*.png in the test directory). Afterwards no file under the
// home, its caches or the temporary directories holds their bytes.
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/app/app.h"
#include "backend/testsupport/child_process.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"
#include "backend/testsupport/x_input.h"

namespace {

namespace fs = std::filesystem;
using nivra::testsupport::ChildProcess;
using nivra::testsupport::RecordingContext;
using nivra::testsupport::Screenshot;
using nivra::testsupport::TempHome;
using nivra::testsupport::XServer;
using namespace std::chrono_literals;

constexpr auto kAppear = 60s;
constexpr std::string_view kPassword = "correct horse";

// The picture's one colour, found nowhere else in the page.
constexpr std::uint8_t kR = 0x1a, kG = 0x9e, kB = 0x3c;
constexpr int kPictureWidth = 400, kPictureHeight = 300;

// A PNG of one colour with `marker` in a text chunk, so its bytes can be
// told from any other file's.
std::string PictureWithMarker(const std::string& marker) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kPictureWidth, kPictureHeight);
  gdk_pixbuf_fill(pixbuf, static_cast<guint32>(kR) << 24 | static_cast<guint32>(kG) << 16 | kB << 8 | 0xff);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, "tEXt::Comment",
                                               marker.c_str(), nullptr);
  g_object_unref(pixbuf);
  if (!saved) return {};
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

// A one-page PDF whose page is mostly a rectangle of one colour, drawn by
// the page's PDF renderer; the marker is in its text.
constexpr std::uint8_t kPdfR = 102, kPdfG = 51, kPdfB = 204;  // 0.4 0.2 0.8 rg
std::string PdfWithMarker(const std::string& marker) {
  const std::string content = "0.4 0.2 0.8 rg 20 20 260 160 re f BT /F1 12 Tf 24 4 Td (" + marker + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t at : offsets) {
    std::string number = std::to_string(at);
    out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::size_t Near(const Screenshot& shot, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::size_t hits = 0;
  for (std::size_t i = 0; i + 2 < shot.rgb.size(); i += 3) {
    hits += std::abs(shot.rgb[i] - r) < 16 && std::abs(shot.rgb[i + 1] - g) < 16 && std::abs(shot.rgb[i + 2] - b) < 16;
  }
  return hits;
}

// Pixels that are clearly yellow, and clearly cyan: bars of the clip's test
// pattern, which is 160 by 120 pixels in all.
std::pair<std::size_t, std::size_t> YellowAndCyan(const Screenshot& s) {
  std::size_t yellow = 0, cyan = 0;
  for (std::size_t i = 0; i + 2 < s.rgb.size(); i += 3) {
    const int r = s.rgb[i], g = s.rgb[i + 1], b = s.rgb[i + 2];
    yellow += r > 150 && g > 150 && b < 60;
    cyan += r < 60 && g > 150 && b > 150;
  }
  return {yellow, cyan};
}

enum class Shown { kNothing, kPicture, kPdf, kVideo };
Shown WhatIsShown(const Screenshot& s) {
  // First, since the pattern has a purple not far from the PDF's.
  if (const auto [yellow, cyan] = YellowAndCyan(s); yellow > 800 && cyan > 800) return Shown::kVideo;
  if (s.Share(kR, kG, kB) * s.width * s.height > kPictureWidth * kPictureHeight * 0.9) return Shown::kPicture;
  // The page drawn at its own size: 260 by 160 points of its colour.
  if (Near(s, kPdfR, kPdfG, kPdfB) > 260 * 160 * 9 / 10) return Shown::kPdf;
  return Shown::kNothing;
}

// How many pixels in the window are near the picture's colour (a scaled,
// re-encoded thumbnail is not exact).
std::size_t NearPicture(const Screenshot& shot, int left, int top, int right, int bottom) {
  std::size_t hits = 0;
  for (int y = std::max(0, top); y < std::min(bottom, shot.height); ++y) {
    for (int x = std::max(0, left); x < std::min(right, shot.width); ++x) {
      const auto i = (static_cast<std::size_t>(y) * shot.width + x) * 3;
      hits += std::abs(shot.rgb[i] - kR) < 16 && std::abs(shot.rgb[i + 1] - kG) < 16 && std::abs(shot.rgb[i + 2] - kB) < 16;
    }
  }
  return hits;
}

// The rows of the window, right of `fromX`, that changed across most of
// their width between two pictures: a list row that a click picked.
std::optional<std::pair<int, int>> ChangedBand(const Screenshot& before, const Screenshot& after, int fromX) {
  std::optional<std::pair<int, int>> band;
  for (int y = 0; y < std::min(before.height, after.height); ++y) {
    int changed = 0;
    for (int x = fromX; x < before.width; ++x) {
      const auto i = (static_cast<std::size_t>(y) * before.width + x) * 3;
      changed += before.rgb[i] != after.rgb[i] || before.rgb[i + 1] != after.rgb[i + 1] ||
                 before.rgb[i + 2] != after.rgb[i + 2];
    }
    if (changed * 2 > before.width - fromX) {
      if (!band) band = {y, y};
      band->second = y;
    } else if (band) {
      break;
    }
  }
  return band;
}

// Every regular file below `root` holding `needle`, leaving out the
// folders files are sent from (this run's, and those a run that was killed
// left behind).
bool SentFrom(const fs::path& path) { return path.filename() == "outbox" || path.filename() == "outgoing"; }

bool IsFixtureFolder(const fs::path& path) {
  return path.filename() == "fixtures" && path.parent_path().filename() == "e2e" &&
         path.parent_path().parent_path().filename() == "frontend";
}

std::optional<std::string> ReadWhole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  if (got < 0) return std::nullopt;
  return bytes;
}

void FilesHolding(const fs::path& root, const std::string& needle, bool skipOutboxes, std::vector<fs::path>& found) {
  struct stat top {};
  if (::stat(root.c_str(), &top) != 0) return;
  const dev_t device = top.st_dev;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // A checkout of this project (this one, or another under /tmp) holds the
    // clip as a fixture, and the page's flows (running beside this test, or
    // left by a killed run) send it from their "outgoing" folders.
    if (skipOutboxes && (SentFrom(it->path()) || IsFixtureFolder(it->path())) && it->is_directory(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    // Other file systems mounted below (another test's, say) hold none of
    // this window's files, and may fail reads on purpose.
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0) continue;
    if (entry.st_dev != device) {
      if (S_ISDIR(entry.st_mode)) it.disable_recursion_pending();
      continue;
    }
    if (!S_ISREG(entry.st_mode) || entry.st_size > (256 << 20)) continue;
    // A file that cannot be read whole is left out rather than ending the
    // search: files of other programs come and go while it runs.
    if (auto bytes = ReadWhole(it->path()); bytes && bytes->find(needle) != std::string::npos) {
      found.push_back(it->path());
    }
  }
}

class WindowViewerTest : public ::testing::Test {
 protected:
  // Sends `files` from `outbox` as one batch to the facade, as a phone
  // would; the user's side confirms and accepts.
  void FillVault(const fs::path& outbox) {
    auto ctx = std::make_shared<RecordingContext>();
    nivra::app::AppOptions options;
    options.server.startPause = 0ms;
    options.server.stopPause = 0ms;
    auto app = nivra::app::NewApp(options);
    app->Startup(ctx);
    ASSERT_TRUE(app->CreatePassword(kPassword));
    ASSERT_TRUE(app->StartServer(0));
    auto fingerprint = ctx->WaitForEvent("certificate-hash");
    ASSERT_TRUE(fingerprint);
    ChildProcess sender({NIVRA_SEND_PATH, "--address", "127.0.0.1", "--port", std::to_string(app->ListeningPort()),
                         "--pin", app->GetServerPIN(), "--fingerprint", fingerprint->payload.get<std::string>(),
                         "--title", "Pictures", outbox.string()},
                        {}, ChildProcess::Stderr::kWithStdout);
    ASSERT_TRUE(ctx->WaitForEvent("register-request-received", 0, 20s));
    ASSERT_TRUE(app->ConfirmRegistration());
    auto batch = ctx->WaitForEvent("prepare-upload-request", 0, 20s);
    ASSERT_TRUE(batch);
    ASSERT_TRUE(app->AcceptTransfer(batch->payload["sessionId"].get<std::string>()));
    const auto status = sender.Wait(60s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    ASSERT_TRUE(app->LockApp());
    app->Shutdown();
  }

  void StartWindow() {
    program_.emplace(std::vector<std::string>{NIVRA_PROGRAM},
                     nivra::testsupport::WindowProgramEnvironment(x_.Name()));
    window_ = nivra::testsupport::AwaitWindow(x_, *program_, "Nivra", kAppear);
    ASSERT_TRUE(window_ || !program_->Wait(0ms)) << "nivra ended before showing its window";
    ASSERT_TRUE(window_) << "no window titled \"Nivra\" appeared";
  }

  void CloseWindow() {
    if (!window_) return;
    x_.RequestClose(*window_);
    window_.reset();
    const auto status = program_->Wait(kAppear);
    ASSERT_TRUE(status) << "nivra kept running after its window was closed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }

  void TearDown() override { CloseWindow(); }

  // The window's picture once it holds still and `shows` holds for it; the
  // last picture is saved under `name` either way.
  Screenshot Await(const std::string& name, const std::function<bool(const Screenshot&)>& shows) {
    auto [shot, seen] = nivra::testsupport::AwaitStillPicture(x_, *window_, kAppear, shows, 150ms);
    const auto saved = fs::path(NIVRA_TEST_OUTPUT) / name;
    EXPECT_TRUE(shot.SavePng(saved)) << saved;
    EXPECT_TRUE(seen) << "the window never showed what " << name << " should; see " << saved;
    return shot;
  }

  // Picks the first row of the list with a click, found by going down from
  // the top of the list until a click changes a row (a picked row is drawn
  // apart), then opens it with a double click there. Colour- and
  // layout-blind, so the page's look may change.
  void OpenFirstRow(const std::string& name) {
    const Screenshot before = Await(name + "-before.png", [](const Screenshot&) { return true; });
    std::optional<std::pair<int, int>> band;
    Screenshot after;
    for (int y = kListTop; y < kListBottom && !band; y += 12) {
      Click(kRowX, y);
      for (int i = 0; i < 10 && !band; ++i) {
        std::this_thread::sleep_for(50ms);
        after = x_.Capture(*window_);
        band = ChangedBand(before, after, kListLeft);
      }
    }
    after.SavePng(fs::path(NIVRA_TEST_OUTPUT) / (name + "-picked.png"));
    ASSERT_TRUE(band) << "no click in the list picked a row";
    nivra::testsupport::DoubleClick(x_, *window_, kRowX, (band->first + band->second) / 2);
  }

  void Click(int x, int y) { nivra::testsupport::Click(x_, *window_, x, y); }
  void Type(std::string_view text) { nivra::testsupport::TypeText(x_, text); }
  void Press(KeySym key) { nivra::testsupport::PressKey(x_, key); }

  // Right of the 250-pixel sidebar, below the title: where a list's first
  // row lies, whatever the page's look.
  static constexpr int kListLeft = 260;
  static constexpr int kRowX = 700;
  static constexpr int kListTop = 100;
  static constexpr int kListBottom = 400;

  TempHome home_;
  XServer x_;
  std::optional<ChildProcess> program_;
  std::optional<Window> window_;
};

TEST_F(WindowViewerTest, ShowsAReceivedPictureAPdfAndAVideoAndLeavesNoCopyOnDisk) {
  std::mt19937_64 random(std::random_device{}());
  const std::string marker = "nivra-window-viewer-" + std::to_string(random());
  const fs::path outbox = home_.Root() / "outbox";
  const std::string png = PictureWithMarker(marker);
  ASSERT_FALSE(png.empty());
  nivra::testsupport::WriteFileText(outbox / "meadow.png", png);
  nivra::testsupport::WriteFileText(outbox / "page.pdf", PdfWithMarker(marker));
  // A clip of the test pattern (frontend/e2e/fixtures/README.md).
  const std::string clip = nivra::testsupport::ReadFileText(NIVRA_CLIP);
  ASSERT_GT(clip.size(), 4096u);
  nivra::testsupport::WriteFileText(outbox / "clip.webm", clip);
  FillVault(outbox);
  if (HasFatalFailure()) return;

  StartWindow();
  if (HasFatalFailure()) return;
  // The log-in form: its field has the keyboard from the start.
  Await("window-viewer-login.png", [](const Screenshot& s) { return s.DistinctColours() > 20; });
  Type(kPassword);
  Press(XK_Return);
  auto shot = Await("window-viewer-folders.png", [](const Screenshot& s) {
    // The sidebar's right edge down the whole height: logged in.
    int hits = 0;
    for (int y = 0; y < s.height; ++y) {
      const auto i = (static_cast<std::size_t>(y) * s.width + 249) * 3;
      hits += s.rgb[i] == 0xe9 && s.rgb[i + 1] == 0xec && s.rgb[i + 2] == 0xef;
    }
    return hits > s.height * 9 / 10;
  });

  // The folder, then its files; the picture's row shows a small picture of it.
  OpenFirstRow("window-viewer-folder-row");
  shot = Await("window-viewer-files.png",
               [](const Screenshot& s) { return NearPicture(s, kListLeft, 0, s.width / 2, s.height) > 200; });
  EXPECT_LT(NearPicture(shot, 0, 0, shot.width, shot.height), 2000u) << "only the thumbnail is of its colour";

  // The first row in the viewer, and the others by the arrow key: each
  // file shows as what it is.
  OpenFirstRow("window-viewer-file-row");
  std::set<Shown> seen;
  for (int step = 0; step < 3; ++step) {
    if (step > 0) Press(XK_Right);
    shot = Await("window-viewer-" + std::to_string(step) + ".png", [&](const Screenshot& s) {
      const Shown what = WhatIsShown(s);
      return what != Shown::kNothing && !seen.contains(what);
    });
    const Shown what = WhatIsShown(shot);
    seen.insert(what);
    if (what == Shown::kPicture) {
      // At its own size, whole, in exactly its colour.
      EXPECT_GE(shot.Share(kR, kG, kB) * shot.width * shot.height, kPictureWidth * kPictureHeight * 0.95);
      shot.SavePng(fs::path(NIVRA_TEST_OUTPUT) / "window-viewer-picture.png");
    } else if (what == Shown::kPdf) {
      shot.SavePng(fs::path(NIVRA_TEST_OUTPUT) / "window-viewer-pdf.png");
    } else if (what == Shown::kVideo) {
      shot.SavePng(fs::path(NIVRA_TEST_OUTPUT) / "window-viewer-video.png");
    }
  }
  EXPECT_EQ(seen, (std::set<Shown>{Shown::kPicture, Shown::kPdf, Shown::kVideo}));

  // Escape closes the viewer; the list is back.
  Press(XK_Escape);
  shot = Await("window-viewer-closed.png", [](const Screenshot& s) { return s.Share(kR, kG, kB) < 0.01; });
  EXPECT_GT(NearPicture(shot, kListLeft, 0, shot.width / 2, shot.height), 200u);

  CloseWindow();
  // Nothing that was shown is anywhere on disk outside the vault: not in the
  // home, the web view's caches or /tmp (the clip by a piece of its middle).
  const std::string clipPiece = clip.substr(clip.size() / 2, 48);
  std::vector<fs::path> found;
  for (const std::string& needle : {marker, clipPiece}) {
    FilesHolding(home_.Root(), needle, true, found);
    FilesHolding(fs::temp_directory_path(), needle, true, found);
    FilesHolding("/var/tmp", needle, true, found);
  }
  EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
  // The search does see them where they are.
  for (const std::string& needle : {marker, clipPiece}) FilesHolding(outbox, needle, false, found);
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<fs::path>{outbox / "clip.webm", outbox / "meadow.png", outbox / "page.pdf"}));
}

}  // namespace
