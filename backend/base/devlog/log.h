// Per-module logging. Each module makes one Logger tagged with its name; all
// of them feed the single sink Log, which discards everything, so no log line
// ever reaches a file, a console or the page. The messages stay in the code
// because they document each failure path where it happens.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "backend/base/error.h"

namespace nivra::devlog {

// One argument of a log call, viewed, never copied.
class LogArg {
 public:
  LogArg(std::string_view text) : value_(text) {}
  LogArg(const char* text) : value_(std::string_view(text)) {}
  LogArg(const std::string& text) : value_(std::string_view(text)) {}
  LogArg(const std::filesystem::path& path) : value_(std::string_view(path.native())) {}
  LogArg(const Error& error) : value_(std::string_view(error.Text())) {}
  template <std::signed_integral T>
  LogArg(T number) : value_(static_cast<std::int64_t>(number)) {}
  template <std::unsigned_integral T>
  LogArg(T number) : value_(static_cast<std::uint64_t>(number)) {}

 private:
  std::variant<std::string_view, std::int64_t, std::uint64_t> value_;
};

// The sink: takes the module tag, the printf-style format and its arguments,
// and drops them.
void Log(std::string_view tag, std::string_view format, std::initializer_list<LogArg> args);

class Logger {
 public:
  explicit constexpr Logger(std::string_view tag) : tag_(tag) {}

  template <typename... Args>
  void operator()(std::string_view format, const Args&... args) const {
    Log(tag_, format, {LogArg(args)...});
  }

  constexpr std::string_view Tag() const { return tag_; }

 private:
  std::string_view tag_;
};

}  // namespace nivra::devlog
