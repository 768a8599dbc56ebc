/*
 * Runs the log file and the start-up code against real directories made by TempHome, and judges
 * them mostly by what is left on disk: names, modes and contents. The first three tests open
 * LogFile themselves, the last two go through StartLog. Log outputs are shared by the whole
 * process, so a test that installs some sets the log to kOff with no outputs before it reads the
 * files or returns.
 */
#include "backend/platform/logfile/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "backend/platform/logfile/start_log.h"
#include "backend/testsupport/planted_fifo.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::PermissionBits;
using testsupport::ReadFileText;
using testsupport::TempHome;
using testsupport::WriteFileText;

// Gives the lines without their newlines: "a\nb\n" becomes a and b, and empty text gives none. A
// tail with no newline fails the calling test and is left out.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a line without its newline";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(LogFileTest, CreatesAnOwnerOnlyDirectoryAndFileAndAppends) {
  TempHome home;
  fs::path dir = home.StateHome() / "nivra";
  WriteFileText(dir / "nivra.log", "earlier\n");
  // Both exist already with looser modes, 0744 and 0604, so Open has to tighten them as well as
  // keep the earlier text.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir / "nivra.log", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ::umask(0);
  // With the mask at 0 the modes found below are those Open asked for, not ones the mask trimmed.
  auto file = LogFile::Open(dir);
  ::umask(022);
  ASSERT_TRUE(file) << file.error().Text();
  (*file)->Write("one\n");
  (*file)->Write("two\n");
  EXPECT_EQ(ReadFileText(dir / "nivra.log"), "earlier\none\ntwo\n");
  EXPECT_EQ(PermissionBits(dir), 0700u);
  EXPECT_EQ(PermissionBits(dir / "nivra.log"), 0600u);

  // A fresh tree: every level made is owner-only.
  TempHome other;
  fs::path deep = other.Root() / "a" / "b" / "nivra";
  // The mask is 022 here, which would leave a directory made with 0777 at 0755, so 0700 still has
  // to come from Open.
  ASSERT_TRUE(LogFile::Open(deep));
  EXPECT_EQ(PermissionBits(other.Root() / "a"), 0700u);
  EXPECT_EQ(PermissionBits(deep), 0700u);
  EXPECT_EQ(PermissionBits(deep / "nivra.log"), 0600u);
}

TEST(LogFileTest, RefusesLinksAndFifosInItsPlace) {
  TempHome home;
  fs::path elsewhere = home.Root() / "elsewhere";
  fs::create_directories(elsewhere);
  WriteFileText(elsewhere / "target", "untouched\n");

  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> plant;
  };
  // A hard link is a regular file to whoever opens it, and here it has the right owner too, so
  // neither refusing symbolic links nor checking the owner would catch that case.
  const std::vector<Case> cases{
      {"DirectoryIsALink", [&](const fs::path& dir) { fs::create_directory_symlink(elsewhere, dir); }},
      {"FileIsALink",
       [&](const fs::path& dir) {
         fs::create_directories(dir);
         fs::create_symlink(elsewhere / "target", dir / "nivra.log");
       }},
      {"FileIsAHardLink",
       [&](const fs::path& dir) {
         fs::create_directories(dir);
         fs::create_hard_link(elsewhere / "target", dir / "nivra.log");
       }},
      {"FileIsAFifo", [&](const fs::path& dir) { ASSERT_TRUE(testsupport::PlantFifo(dir / "nivra.log")); }},
  };
  for (const Case& c : cases) {
    fs::path dir = home.Root() / c.name / "nivra";
    fs::create_directories(dir.parent_path());
    c.plant(dir);
    // An open that waits on the FIFO is released by a reader, so that a
    // regression fails here instead of hanging.
    auto opening = std::async(std::launch::async, [&] { return LogFile::Open(dir); });
    // Taken before the loop below, which frees a stuck open and would hide that it had waited.
    bool prompt = opening.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    while (opening.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      // A non-blocking read open of a FIFO returns at once, and its arrival lets a writer blocked
      // in its own open go on.
      int reader = ::open((dir / "nivra.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (reader >= 0) ::close(reader);
    }
    auto opened = opening.get();
    EXPECT_TRUE(prompt) << c.name << " waited on a FIFO";
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), ErrLogFile) << c.name;
  }
  EXPECT_EQ(ReadFileText(elsewhere / "target"), "untouched\n");
}

// Writers on several threads through the log's own sink, with a limit small
// enough that the file rotates many times: each file stays within the limit,
// every line in them is whole, and only two files exist.
TEST(LogFileTest, RotatesOnceKeepingLinesWholeUnderConcurrentWriters) {
  TempHome home;
  fs::path dir = home.StateHome() / "nivra";
  constexpr std::uint64_t kLimit = 4096;
  auto file = LogFile::Open(dir, kLimit);
  ASSERT_TRUE(file);
  devlog::Configure(devlog::Level::kInfo, {*file});
  constexpr int kThreads = 4;
  // 1200 lines of at least 19 bytes make 22800, well over the 8192 that two files may hold, so
  // older lines are lost by design and the test does not count them.
  constexpr int kEach = 300;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      constexpr devlog::Logger log{"rot"};
      for (int i = 0; i < kEach; ++i) log("thread %d line %d end", t, i);
    });
  }
  for (auto& writer : writers) writer.join();
  // The writers have been joined, so none of them is logging while the outputs are taken out.
  devlog::Configure(devlog::Level::kOff, {});
  file->reset();

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Finding nivra.log.1 also proves that a rotation took place.
  EXPECT_EQ(names, (std::vector<std::string>{"nivra.log", "nivra.log.1"}));
  std::string last;
  // The older file comes first, so that `last` ends on the final line of nivra.log.
  for (const char* name : {"nivra.log.1", "nivra.log"}) {
    std::string text = ReadFileText(dir / name);
    EXPECT_LE(text.size(), kLimit) << name;
    EXPECT_EQ(PermissionBits(dir / name), 0600u) << name;
    for (const std::string& line : SplitLines(text)) {
      EXPECT_NE(line.find(" INFO  rot: thread "), std::string::npos) << line;
      EXPECT_TRUE(line.ends_with(" end")) << line;
      last = line;
    }
  }
  // The newest line is in nivra.log: the last one of some thread.
  EXPECT_TRUE(last.ends_with("line " + std::to_string(kEach - 1) + " end")) << last;
}

TEST(StartLogTest, FollowsXdgStateHomeAndNivraLog) {
  TempHome home;
  struct Case {
    std::optional<std::string> variable;
    devlog::Level level;
    bool debugWritten;
    bool infoWritten;
  };
  const std::vector<Case> cases{
      {std::nullopt, devlog::Level::kInfo, false, true},
      {"debug", devlog::Level::kDebug, true, true},
      {"error", devlog::Level::kError, false, false},
      {"loud", devlog::Level::kInfo, false, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    home.SetEnv("NIVRA_LOG", c.variable);
    // A new directory each round, state0 to state3, keeps lines of an earlier round from being
    // found in this one's file.
    home.SetEnv("XDG_STATE_HOME", (home.Root() / ("state" + std::to_string(round++))).string());
    LogPlace place = StartLog();
    constexpr devlog::Logger log{"start"};
    log.Debug("a debug line");
    log("an info line");
    log.Error("an error line");
    devlog::Configure(devlog::Level::kOff, {});
    std::string label = c.variable.value_or("(unset)");
    EXPECT_EQ(place.level, c.level) << label;
    ASSERT_TRUE(place.file) << label;
    EXPECT_EQ(place.file->parent_path(), fs::path(std::getenv("XDG_STATE_HOME")) / "nivra") << label;
    std::string text = ReadFileText(*place.file);
    EXPECT_EQ(text.find("a debug line") != std::string::npos, c.debugWritten) << label << text;
    EXPECT_EQ(text.find("an info line") != std::string::npos, c.infoWritten) << label << text;
    EXPECT_NE(text.find("ERROR start: an error line"), std::string::npos) << label << text;
    // Only "loud" is no level name: it falls back to info, and the warning about it must reach the
    // file as well.
    EXPECT_EQ(text.find("names no level") != std::string::npos, c.variable == "loud") << label << text;
  }

  // Without XDG_STATE_HOME the file is under the home directory.
  home.SetEnv("XDG_STATE_HOME", std::nullopt);
  home.SetEnv("NIVRA_LOG", std::nullopt);
  LogPlace place = StartLog();
  devlog::Configure(devlog::Level::kOff, {});
  EXPECT_EQ(place.file, home.Home() / ".local/state/nivra/nivra.log");
}

TEST(StartLogTest, AnUnusableStateDirectoryLeavesStandardError) {
  TempHome home;
  // Nothing can be created beneath a regular file, whatever rights the user has, so the log
  // directory cannot be made.
  WriteFileText(home.Root() / "blocked", "a file where a directory should be");
  home.SetEnv("XDG_STATE_HOME", (home.Root() / "blocked").string());
  LogPlace place = StartLog();
  EXPECT_FALSE(place.file);
  // The level is installed even though no file was opened.
  EXPECT_TRUE(devlog::Enabled(devlog::Level::kInfo));
  devlog::Configure(devlog::Level::kOff, {});
}

}  // namespace
}  // namespace nivra::platform
