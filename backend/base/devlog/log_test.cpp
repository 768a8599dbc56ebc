/*
 * Checks the formatter by table and the sink through Lines, an output that keeps what it is given.
 * The sink's level and outputs are shared by the whole process, so the tests that install
 * something use the LogTest fixture, which switches logging off afterwards. The last test runs
 * writers against a thread that keeps reconfiguring, and reads the result once all have been
 * joined.
 */
#include "backend/base/devlog/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

namespace nivra::devlog {
namespace {

// Keeps every line written to it.
class Lines final : public Output {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    // Two writers inside at once would show as an overlap.
    EXPECT_FALSE(inside_) << "Write entered twice at once";
    inside_ = true;
    lines_.emplace_back(line);
    inside_ = false;
  }
  // Returns a copy made under the lock, so the caller can go through it without holding up
  // writers.
  std::vector<std::string> Taken() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  bool inside_ = false;
  std::vector<std::string> lines_;
};

// An argument that counts how often it is turned into text.
struct Counted {
  // Mutable because the logger takes its arguments by const reference, and the conversion has to
  // count even so.
  mutable int converted = 0;
  operator std::string_view() const {
    ++converted;
    return "counted";
  }
};

class LogTest : public ::testing::Test {
 protected:
  // Also releases the test's Lines from the sink, so a later test cannot write into them.
  void TearDown() override { Configure(Level::kOff, {}); }
};

TEST(FormatMessageTest, PlaceholdersTakeTheArgumentsInOrder) {
  struct Case {
    std::string_view format;
    std::vector<LogArg> args;
    std::string expected;
  };
  // These two are named locals because a LogArg only views its text: the cases below would dangle
  // if they were built from temporaries.
  const Error cause("disk full");
  std::string owned = "owned";
  std::vector<Case> cases{
      {"plain", {}, "plain"},
      {"file %d at chunk %d", {LogArg(7), LogArg(std::uint64_t{18446744073709551615u})},
       "file 7 at chunk 18446744073709551615"},
      {"failed: %w", {LogArg(cause)}, "failed: disk full"},
      {"%s and %v", {LogArg(owned), LogArg("view")}, "owned and view"},
      {"quoted %q", {LogArg("x y")}, "quoted \"x y\""},
      {"100%% done", {}, "100% done"},
      {"negative %d", {LogArg(-42)}, "negative -42"},
      {"missing %s", {}, "missing %!(MISSING)"},
      {"extra", {LogArg(1), LogArg("two")}, "extra [1, two]"},
      {"trailing %", {}, "trailing %"},
  };
  for (const Case& c : cases) {
    // An initializer_list cannot be made from a vector at run time.
    std::string got;
    // The switch spells out each argument count the table uses. A case with three arguments lands
    // in the default branch and fails the test until a branch is added for it.
    switch (c.args.size()) {
      case 0: got = FormatMessage(c.format, {}); break;
      case 1: got = FormatMessage(c.format, {c.args[0]}); break;
      case 2: got = FormatMessage(c.format, {c.args[0], c.args[1]}); break;
      default: FAIL() << "add an arity";
    }
    EXPECT_EQ(got, c.expected) << c.format;
  }
}

TEST_F(LogTest, WritesOneStampedLinePerCallAtOrAboveTheLevel) {
  auto lines = std::make_shared<Lines>();
  // At info level the Debug call is dropped, so four calls leave three lines.
  Configure(Level::kInfo, {lines});
  constexpr Logger log{"store"};
  log.Debug("not written %d", 1);
  log("written %d", 2);
  log.Warn("warned");
  log.Error("failed: %w\nforged line", Error("cause"));
  auto taken = lines->Taken();
  ASSERT_EQ(taken.size(), 3u);
  // INFO and WARN carry a padding space within the group, which makes them as wide as ERROR.
  const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO |WARN |ERROR) store: .*\n)");
  for (const std::string& line : taken) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  EXPECT_TRUE(taken[0].ends_with(" INFO  store: written 2\n")) << taken[0];
  EXPECT_TRUE(taken[1].ends_with(" WARN  store: warned\n")) << taken[1];
  // A newline inside a message cannot start a line of its own.
  EXPECT_TRUE(taken[2].ends_with(" ERROR store: failed: cause forged line\n")) << taken[2];
}

TEST_F(LogTest, ADisabledLevelFormatsNothing) {
  auto lines = std::make_shared<Lines>();
  constexpr Logger log{"t"};
  Counted argument;
  // Before any Configure the level is off, so even an error must not touch its argument.
  log.Error("%s", argument);  // nothing installed yet
  Configure(Level::kWarn, {lines});
  log("%s", argument);
  log.Debug("%s", argument);
  EXPECT_EQ(argument.converted, 0);
  EXPECT_TRUE(lines->Taken().empty());
  log.Warn("%s", argument);
  EXPECT_EQ(argument.converted, 1);
  EXPECT_EQ(lines->Taken().size(), 1u);
  // An output is still installed here, so it is the level alone that keeps the argument from being
  // converted a second time.
  Configure(Level::kOff, {lines});
  log.Error("%s", argument);
  EXPECT_EQ(argument.converted, 1);
}

TEST(LevelTest, NamesRoundTrip) {
  for (Level level : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError, Level::kOff}) {
    EXPECT_EQ(ParseLevel(LevelName(level)), level);
  }
  // Names match exactly, capitals included, so the upper-case form printed in log lines does not
  // parse back.
  EXPECT_EQ(ParseLevel("DEBUG"), std::nullopt);
  EXPECT_EQ(ParseLevel("verbose"), std::nullopt);
  EXPECT_EQ(ParseLevel(""), std::nullopt);
}

// Writers on several threads while the outputs are swapped under them:
// every line arrives whole, and none is lost from an output that stays.
TEST_F(LogTest, ConcurrentWritersAndReconfigurationKeepLinesWhole) {
  // This output is in every configuration the test installs, so it must end up with all 6 * 400 =
  // 2400 lines. The swapped one comes and goes, and its share depends on timing, so nothing is
  // expected of it.
  auto kept = std::make_shared<Lines>();
  auto swapped = std::make_shared<Lines>();
  Configure(Level::kDebug, {kept});
  constexpr int kThreads = 6;
  constexpr int kEach = 400;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      constexpr Logger log{"w"};
      for (int i = 0; i < kEach; ++i) log("thread %d line %d end", t, i);
    });
  }
  std::thread reconfigure([&] {
    for (int i = 0; i < 50; ++i) {
      // Even rounds add the second output and odd ones drop it, so the list changes on each pass
      // while writers are using it.
      if (i % 2 == 0) {
        Configure(Level::kDebug, {kept, swapped});
      } else {
        Configure(Level::kDebug, {kept});
      }
    }
  });
  for (auto& writer : writers) writer.join();
  reconfigure.join();
  auto taken = kept->Taken();
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(kThreads * kEach));
  // One flag per thread and line number. As the total is exactly 2400, finding every flag set also
  // rules out a line that arrived twice.
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kEach, false));
  const std::regex whole(R"(.* INFO  w: thread (\d+) line (\d+) end\n)");
  for (const std::string& line : taken) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    seen[std::stoi(match[1])][std::stoi(match[2])] = true;
  }
  for (const auto& thread : seen) EXPECT_EQ(std::count(thread.begin(), thread.end(), false), 0);
}

}  // namespace
}  // namespace nivra::devlog
