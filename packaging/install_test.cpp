// What a user's system gets: `cmake --install` of this build into a fresh
// DESTDIR must hold exactly the programs and desktop files listed here, the
// validators of the freedesktop.org formats must accept them, and the nivra
// that the desktop entry names must start from that entry (as a menu starts
// it, through GIO) on a private Xvfb display with a clean home and show its
// window.
//
// With NIVRA_INSTALLED_PACKAGE=nivra the same checks run against the
// installed Debian package instead (scripts/package-test): the files are the
// ones dpkg lists for it under /usr.
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/testsupport/child_process.h"
#include "backend/testsupport/temp_home.h"
#include "backend/testsupport/x_display.h"

namespace {

namespace fs = std::filesystem;
using nivra::testsupport::ChildProcess;
using nivra::testsupport::ReadFileText;
using nivra::testsupport::Screenshot;
using nivra::testsupport::TempHome;
using nivra::testsupport::XServer;
using namespace std::chrono_literals;

// Bounds for what never happens when things work; they never pace the test.
constexpr auto kCommand = 300s;
constexpr auto kAppear = 60s;
constexpr auto kExit = 60s;

const std::string kAppId = NIVRA_APP_ID;
const std::vector<int> kIconSizes = {16, 32, 48, 64, 128, 256, 512};

// Every file an install holds, relative to the prefix.
std::set<std::string> ExpectedFiles() {
  std::set<std::string> files = {
      "bin/nivra",
      "bin/nivra-send",
      "share/applications/" + kAppId + ".desktop",
      "share/metainfo/" + kAppId + ".metainfo.xml",
      "share/icons/hicolor/scalable/apps/" + kAppId + ".svg",
      "share/man/man1/nivra.1.gz",
      "share/man/man1/nivra-send.1.gz",
      "share/doc/nivra/copyright",
      "share/doc/nivra/changelog.gz",
  };
  for (int size : kIconSizes) {
    files.insert("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + kAppId +
                 ".png");
  }
  return files;
}

struct Outcome {
  int status = -1;  // the wait status
  std::string output;  // standard output and standard error together
  bool Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// A program named without a directory is looked up on the PATH.
Outcome RunCommand(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
  if (argv[0].find('/') == std::string::npos) argv[0] = nivra::testsupport::FindOnPath(argv[0]);
  ChildProcess child(argv, env, ChildProcess::Stderr::kWithStdout);
  Outcome outcome;
  while (auto line = child.ReadLine(kCommand)) outcome.output += *line + "\n";
  if (auto status = child.Wait(kCommand)) outcome.status = *status;
  return outcome;
}

std::string Gunzip(const fs::path& path) { return RunCommand({"gzip", "-dc", path.string()}).output; }

// One install to look at: a DESTDIR made for this run, or the system's.
class Installation {
 public:
  Installation() {
    if (const char* package = std::getenv("NIVRA_INSTALLED_PACKAGE"); package != nullptr && *package != '\0') {
      package_ = package;
      prefix_ = "/usr";
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "nivra-install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    destdir_ = pattern;
    prefix_ = destdir_ / fs::path(NIVRA_INSTALL_PREFIX).relative_path();
    installed_ = RunCommand({NIVRA_CMAKE, "--install", NIVRA_BUILD_DIR}, {"DESTDIR=" + destdir_.string()});
  }

  ~Installation() {
    std::error_code ignored;
    if (!destdir_.empty()) fs::remove_all(destdir_, ignored);
  }

  bool FromPackage() const { return !package_.empty(); }
  const Outcome& InstallOutcome() const { return installed_; }
  const fs::path& Prefix() const { return prefix_; }
  fs::path operator/(const std::string& relative) const { return prefix_ / relative; }

  // Every file and link of the install, relative to the prefix; a file that
  // landed outside the prefix keeps its absolute path, so that it shows.
  std::set<std::string> Files() const {
    std::set<std::string> files;
    auto add = [&](const fs::path& absolute) {
      const auto relative = absolute.lexically_relative(prefix_).generic_string();
      files.insert(relative.starts_with("..") ? absolute.generic_string() : relative);
    };
    if (FromPackage()) {
      std::istringstream listed(RunCommand({"dpkg-query", "-L", package_}).output);
      for (std::string line; std::getline(listed, line);) {
        if (!line.empty() && !fs::is_directory(fs::symlink_status(line))) add(line);
      }
    } else {
      for (const auto& entry : fs::recursive_directory_iterator(destdir_)) {
        if (entry.is_symlink() || !entry.is_directory()) add(entry.path());
      }
    }
    return files;
  }

 private:
  std::string package_;
  fs::path destdir_;
  fs::path prefix_;
  Outcome installed_;
};

class InstallTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_ = new Installation();
    if (!install_->FromPackage()) {
      ASSERT_TRUE(install_->InstallOutcome().Succeeded()) << install_->InstallOutcome().output;
    }
  }
  static void TearDownTestSuite() {
    delete install_;
    install_ = nullptr;
  }

  static const Installation& Install() { return *install_; }

  // Tools that keep caches or look at HOME see a fresh one.
  TempHome home_;

 private:
  static Installation* install_;
};

Installation* InstallTest::install_ = nullptr;

fs::path OutputDirectory() {
  const char* chosen = std::getenv("NIVRA_TEST_OUTPUT_DIR");
  fs::path dir = chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : fs::path(NIVRA_TEST_OUTPUT);
  fs::create_directories(dir);
  return dir;
}

TEST_F(InstallTest, HoldsExactlyTheProgramsAndDesktopFiles) {
  const std::set<std::string> files = Install().Files();
  const std::set<std::string> expected = ExpectedFiles();
  for (const auto& file : expected) EXPECT_TRUE(files.contains(file)) << "missing: " << file;
  for (const auto& file : files) EXPECT_TRUE(expected.contains(file)) << "not to be installed: " << file;

  for (const auto& file : expected) {
    const auto path = Install() / file;
    if (!fs::exists(path)) continue;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << file;
    const unsigned mode = nivra::testsupport::PermissionBits(path);
    EXPECT_EQ(mode, file.starts_with("bin/") ? 0755u : 0644u) << file << " has mode " << std::oct << mode;
  }
}

TEST_F(InstallTest, TheProgramsRunFromTheirInstalledPlace) {
  const Outcome help = RunCommand({(Install() / "bin/nivra-send").string(), "--help"});
  EXPECT_TRUE(help.Succeeded()) << help.output;
  EXPECT_NE(help.output.find("Usage:"), std::string::npos) << help.output;
  // Without a display the window program says so and ends normally.
  const Outcome window = RunCommand({(Install() / "bin/nivra").string()}, {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND=x11"});
  EXPECT_TRUE(window.Succeeded()) << window.output;
  EXPECT_NE(window.output.find("Error: cannot open display"), std::string::npos) << window.output;
}

TEST_F(InstallTest, TheDesktopEntryValidatesAndStartsNivraWithItsIcon) {
  const auto entry = Install() / ("share/applications/" + kAppId + ".desktop");
  const Outcome validated = RunCommand({NIVRA_DESKTOP_FILE_VALIDATE, "--no-hints", entry.string()});
  EXPECT_TRUE(validated.Succeeded()) << validated.output;
  EXPECT_EQ(validated.output, "") << "desktop-file-validate has errors or warnings";

  GKeyFile* keys = g_key_file_new();
  GError* error = nullptr;
  ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, &error)) << error->message;
  auto value = [&](const char* key) {
    gchar* text = g_key_file_get_value(keys, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    std::string result = text != nullptr ? text : "<absent>";
    g_free(text);
    return result;
  };
  EXPECT_EQ(value("Type"), "Application");
  EXPECT_EQ(value("Name"), "Nivra");
  EXPECT_EQ(value("Exec"), "nivra");
  EXPECT_EQ(value("Icon"), kAppId);
  EXPECT_EQ(value("Terminal"), "false");
  EXPECT_NE(value("Comment"), "<absent>");
  // The window's WM_CLASS, which the launch test below reads off the window.
  EXPECT_EQ(value("StartupWMClass"), "nivra");
  for (const char* category : {"Utility;", "FileTools;", "Security;"}) {
    EXPECT_NE(value("Categories").find(category), std::string::npos) << category;
  }
  g_key_file_free(keys);
}

TEST_F(InstallTest, TheMetainfoValidatesAndDescribesThisRelease) {
  const auto metainfo = Install() / ("share/metainfo/" + kAppId + ".metainfo.xml");
  const Outcome validated = RunCommand({NIVRA_APPSTREAMCLI, "validate", "--no-net", "--no-color", metainfo.string()});
  EXPECT_TRUE(validated.Succeeded()) << validated.output;
  EXPECT_EQ(validated.output.find("W: "), std::string::npos) << validated.output;
  EXPECT_EQ(validated.output.find("E: "), std::string::npos) << validated.output;

  const std::string xml = ReadFileText(metainfo);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(xml, match, std::regex("<release version=\"([^\"]+)\"")));
  EXPECT_EQ(match[1], NIVRA_VERSION) << "the newest release in the metainfo is not the project's version";
  EXPECT_NE(xml.find("<id>" + kAppId + "</id>"), std::string::npos);
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"), std::string::npos);
  EXPECT_TRUE(std::regex_search(xml, std::regex("<project_license>[^<]+</project_license>")));
  EXPECT_TRUE(std::regex_search(xml, std::regex("<description>[^]*<p>[^]*</description>")));
  EXPECT_TRUE(std::regex_search(xml, std::regex("<screenshot[^>]*>[^]*<image[^>]*>https://[^<]+\\.png</image>")));
}

// Named, not sniffed: sniffing goes through the shared MIME database, which
// the clean home's XDG_DATA_DIRS hides. The caller unrefs the result.
GdkPixbuf* LoadPng(const fs::path& path) {
  const std::string bytes = ReadFileText(path);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GdkPixbuf* image = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    if (image != nullptr) g_object_ref(image);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return image;
}

TEST_F(InstallTest, TheIconsHaveEveryThemeSizeAndAreTheApplicationIcon) {
  for (int size : kIconSizes) {
    const auto name = std::to_string(size) + "x" + std::to_string(size);
    const auto path = Install() / ("share/icons/hicolor/" + name + "/apps/" + kAppId + ".png");
    GdkPixbuf* icon = LoadPng(path);
    ASSERT_NE(icon, nullptr) << path << " is not a PNG";
    EXPECT_EQ(gdk_pixbuf_get_width(icon), size) << name;
    EXPECT_EQ(gdk_pixbuf_get_height(icon), size) << name;
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon)) << name;
    ASSERT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    auto at = [&](int x, int y) { return pixels + y * stride + x * 4; };
    // The rounded tile leaves the corners clear and fills the middle; tile
    // and shield are blue, so the opaque part is bluer than it is red.
    EXPECT_EQ(at(0, 0)[3], 0) << name << ": the corner is not transparent";
    EXPECT_EQ(at(size / 2, size / 2)[3], 255) << name << ": the middle is not opaque";
    double red = 0, blue = 0, opaque = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        if (at(x, y)[3] != 255) continue;
        red += at(x, y)[0];
        blue += at(x, y)[2];
        ++opaque;
      }
    }
    ASSERT_GT(opaque, size * size / 2.0) << name;
    EXPECT_GT(blue / opaque, red / opaque + 30) << name << ": not the blue application icon";
    g_object_unref(icon);
  }
  const auto svg = Install() / ("share/icons/hicolor/scalable/apps/" + kAppId + ".svg");
  EXPECT_EQ(ReadFileText(svg), ReadFileText(NIVRA_ICON_SVG));
}

// The words of the manual as a reader sees them.
std::string RenderManual(const fs::path& page) {
  return RunCommand({"man", "-E", "ascii", "-l", page.string()}, {"MANWIDTH=2000", "MAN_KEEP_FORMATTING", "LC_ALL=C.UTF-8"})
      .output;
}

TEST_F(InstallTest, TheManualsRenderCleanlyAndCoverEveryOptionOfNivraSend) {
  for (const char* page : {"nivra.1.gz", "nivra-send.1.gz"}) {
    const auto path = Install() / (std::string("share/man/man1/") + page);
    // What lintian asks of a manual: no warnings from groff.
    const Outcome checked = RunCommand({"sh", "-c", "\"$0\" --warnings -E UTF-8 -l -Tutf8 -Z \"$1\" >/dev/null", NIVRA_MAN,
                                 path.string()},
                                {"LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80"});
    EXPECT_TRUE(checked.Succeeded()) << page << "\n" << checked.output;
    EXPECT_EQ(checked.output, "") << page;
    EXPECT_NE(RenderManual(path).find(std::string("Nivra ") + NIVRA_VERSION), std::string::npos)
        << page << " does not name this version";
  }

  const std::string manual = RenderManual(Install() / "share/man/man1/nivra-send.1.gz");
  const std::string help = RunCommand({(Install() / "bin/nivra-send").string(), "--help"}).output;
  std::set<std::string> options;
  const std::regex optionName("--[a-z]+");
  for (std::sregex_iterator it(help.begin(), help.end(), optionName), end; it != end; ++it) {
    options.insert(it->str());
  }
  ASSERT_GE(options.size(), 7u) << help;
  for (const auto& option : options) EXPECT_NE(manual.find(option), std::string::npos) << option << " is not in the manual";
  // The exit statuses, each at the start of a line with its meaning after it.
  for (int status = 0; status <= 4; ++status) {
    EXPECT_TRUE(std::regex_search(manual, std::regex("\\n\\s+" + std::to_string(status) + "\\s+[A-Z]")))
        << "exit status " << status << " is not in the manual";
  }
}

TEST_F(InstallTest, CopyrightAndChangelogAreThereAndTheChangelogNamesThisVersion) {
  const std::string copyright = ReadFileText(Install() / "share/doc/nivra/copyright");
  EXPECT_TRUE(copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
  EXPECT_NE(copyright.find("SQLCipher"), std::string::npos) << "the compiled-in database engine is not credited";

  const auto changelog = Install() / "share/doc/nivra/changelog.gz";
  EXPECT_TRUE(Gunzip(changelog).starts_with(std::string("nivra (") + NIVRA_VERSION + ") "));
  // gzip -n: no file name and no time stamp, so two builds give the same bytes.
  for (const char* compressed : {"share/doc/nivra/changelog.gz", "share/man/man1/nivra-send.1.gz"}) {
    const std::string bytes = ReadFileText(Install() / compressed);
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes[3] & 0x08, 0) << compressed << " carries a file name";
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << compressed << " carries a time stamp";
  }
}

// Ends a launched program that outlived a failed test.
struct Launched {
  GPid pid = 0;
  std::optional<int> status;
  ~Launched() {
    if (pid > 0 && !status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!status) {
      int raw = 0;
      if (::waitpid(pid, &raw, WNOHANG) == pid) {
        status = raw;
      } else if (std::chrono::steady_clock::now() >= until) {
        break;
      } else {
        std::this_thread::sleep_for(50ms);
      }
    }
    return status;
  }
};

TEST_F(InstallTest, StartsFromItsMenuEntryWithACleanHomeAndShowsItsWindow) {
  XServer x;
  // As a session would have it: the installed programs on the PATH.
  const char* path = std::getenv("PATH");
  home_.SetEnv("PATH", (Install() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  home_.SetEnv("DISPLAY", x.Name());
  home_.SetEnv("GDK_BACKEND", "x11");
  home_.SetEnv("NO_AT_BRIDGE", "1");
  home_.SetEnv("WAYLAND_DISPLAY", std::nullopt);

  const auto entry = Install() / ("share/applications/" + kAppId + ".desktop");
  GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(app, nullptr) << "GIO refuses the menu entry (or cannot find its Exec program)";
  Launched launched;
  GError* error = nullptr;
  GAppLaunchContext* context = g_app_launch_context_new();
  const gboolean started = g_desktop_app_info_launch_uris_as_manager(
      app, nullptr, context, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
      [](GDesktopAppInfo*, GPid pid, gpointer slot) { *static_cast<GPid*>(slot) = pid; }, &launched.pid, &error);
  g_object_unref(context);
  g_object_unref(app);
  ASSERT_TRUE(started) << (error ? error->message : "");
  ASSERT_GT(launched.pid, 0);

  const auto appearBy = std::chrono::steady_clock::now() + kAppear;
  std::optional<Window> window = nivra::testsupport::AwaitWindow(x, launched, "Nivra", kAppear);
  ASSERT_TRUE(window || !launched.Wait(0ms)) << "nivra ended before showing its window";
  ASSERT_TRUE(window) << "no window titled \"Nivra\" appeared";

  // The running program is the installed one, not some other nivra.
  std::error_code ignored;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(launched.pid) + "/exe", ignored),
            fs::weakly_canonical(Install() / "bin/nivra"));

  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(x.Dpy(), *window, &hint));
  EXPECT_STREQ(hint.res_name, "nivra") << "the desktop entry's StartupWMClass does not match the window";
  XFree(hint.res_name);
  XFree(hint.res_class);

  Screenshot shot;
  while (std::chrono::steady_clock::now() < appearBy) {
    shot = x.Capture(*window);
    if (shot.Share(0xff, 0xff, 0xff) > 0.5 && shot.DistinctColours() > 16) break;
    std::this_thread::sleep_for(200ms);
  }
  const auto saved = OutputDirectory() / (Install().FromPackage() ? "package-window.png" : "installed-window.png");
  EXPECT_TRUE(shot.SavePng(saved)) << saved;
  EXPECT_EQ(shot.width, 1024);
  EXPECT_EQ(shot.height, 768);
  EXPECT_GT(shot.Share(0xff, 0xff, 0xff), 0.5) << "the page did not paint; see " << saved;
  EXPECT_GT(shot.DistinctColours(), 16u) << "the page shows nothing but its background; see " << saved;
  // Startup ran in the clean home: it makes the program's data directory.
  EXPECT_TRUE(fs::is_directory(home_.DataHome() / "Nivra"));

  x.RequestClose(*window);
  const auto status = launched.Wait(kExit);
  ASSERT_TRUE(status) << "nivra kept running after its window was closed";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
