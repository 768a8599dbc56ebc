// Per-module logging. Each module makes one Logger tagged with its name; all
// of them feed the single sink Log, which formats a line and hands it to the
// outputs the program installed at start (standard error, the log file).
// Until something is installed, and for every level below the chosen one,
// a call costs one atomic load: nothing is formatted.
//
// What never goes into a log line: a password, a key, a PIN, a session
// token, a received file's name or content, or a path that contains a file
// name. Log ids and counts instead; error texts are fine where they name
// only the program's own files.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/base/error.h"

namespace nivra::devlog {

enum class Level : int { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3, kOff = 4 };

// "debug", "info", "warn", "error", "off"; nullopt for anything else.
std::optional<Level> ParseLevel(std::string_view name);
std::string_view LevelName(Level level);

// One argument of a log call, viewed, never copied.
class LogArg {
 public:
  using Value = std::variant<std::string_view, std::int64_t, std::uint64_t>;

  LogArg(std::string_view text) : value_(text) {}
  LogArg(const char* text) : value_(std::string_view(text)) {}
  LogArg(const std::string& text) : value_(std::string_view(text)) {}
  LogArg(const std::filesystem::path& path) : value_(std::string_view(path.native())) {}
  LogArg(const Error& error) : value_(std::string_view(error.Text())) {}
  template <std::signed_integral T>
  LogArg(T number) : value_(static_cast<std::int64_t>(number)) {}
  template <std::unsigned_integral T>
  LogArg(T number) : value_(static_cast<std::uint64_t>(number)) {}

  const Value& value() const { return value_; }

 private:
  Value value_;
};

// Where formatted lines go. Write gets one whole line with its newline; the
// sink serialises the calls, so an output never sees two at once.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view line) = 0;
};

// Standard error, written with one write(2) per line.
std::shared_ptr<Output> StandardError();

// Replaces the outputs and the lowest level that is written. Safe to call
// while other threads log; with no outputs nothing is formatted.
void Configure(Level level, std::vector<std::shared_ptr<Output>> outputs);

// Whether a line at `level` would be written now.
bool Enabled(Level level) noexcept;

// The message of a call: printf-style placeholders %s %d %v %w %q (each takes
// the next argument; %q quotes it), and %% for a percent sign. A missing
// argument reads "%!(MISSING)", extra ones are appended in brackets.
std::string FormatMessage(std::string_view format, std::initializer_list<LogArg> args);

// The sink: formats "<time> <LEVEL> <tag>: <message>\n" and writes it to each
// output, when `level` is enabled.
void Log(Level level, std::string_view tag, std::string_view format, std::initializer_list<LogArg> args);

class Logger {
 public:
  explicit constexpr Logger(std::string_view tag) : tag_(tag) {}

  // An ordinary call is at info level: progress worth finding in the field.
  template <typename... Args>
  void operator()(std::string_view format, const Args&... args) const {
    At(Level::kInfo, format, args...);
  }
  template <typename... Args>
  void Debug(std::string_view format, const Args&... args) const {
    At(Level::kDebug, format, args...);
  }
  template <typename... Args>
  void Warn(std::string_view format, const Args&... args) const {
    At(Level::kWarn, format, args...);
  }
  template <typename... Args>
  void Error(std::string_view format, const Args&... args) const {
    At(Level::kError, format, args...);
  }

  constexpr std::string_view Tag() const { return tag_; }

 private:
  template <typename... Args>
  void At(Level level, std::string_view format, const Args&... args) const {
    if (!Enabled(level)) return;
    Log(level, tag_, format, {LogArg(args)...});
  }

  std::string_view tag_;
};

}  // namespace nivra::devlog
