/*
 * Turns log calls into stamped lines and hands them to the installed outputs. Log drops a disabled
 * level first, builds the whole line in a local string, and takes the mutex only to write it.
 * Configure swaps the output list under that same mutex, so a line goes either to the old set or
 * to the new one. The level sits outside the lock as an atomic that Enabled reads.
 */
#include "backend/base/devlog/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace nivra::devlog {
namespace {

// The level is read on every call from every thread, so it lives apart from
// the outputs: a disabled call never touches the mutex.
std::atomic<int> gLevel{static_cast<int>(Level::kOff)};

struct Outputs {
  // Held for the whole round of writes as well as for a swap. An output's Write must therefore not
  // log, since that would lock this mutex again on the same thread.
  std::mutex mutex;
  std::vector<std::shared_ptr<Output>> list;
};

Outputs& TheOutputs() {
  // Never destroyed: a thread may still log while the process exits.
  static Outputs* outputs = new Outputs;
  return *outputs;
}

class StandardErrorOutput final : public Output {
 public:
  // A write may take only part of the line, so the loop drops what was taken and sends the rest.
  // An interrupted call is retried; on another failure the remainder is given up, as there is
  // nowhere to report it.
  void Write(std::string_view line) override {
    while (!line.empty()) {
      ssize_t wrote = ::write(STDERR_FILENO, line.data(), line.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return;
      line.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
};

// Only text is ever quoted: a number given to %q comes out bare. Quotes inside the text are not
// escaped.
void Append(std::string& out, const LogArg& arg, bool quoted) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          if (quoted) out.push_back('"');
          out.append(value);
          if (quoted) out.push_back('"');
        } else {
          out.append(std::to_string(value));
        }
      },
      arg.value());
}

void AppendTime(std::string& out) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part below a second: 1700000000123 gives 123.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                             parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                             static_cast<int>(millis));
  if (length > 0) out.append(text, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<Level> ParseLevel(std::string_view name) {
  for (Level level : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError, Level::kOff}) {
    if (name == LevelName(level)) return level;
  }
  return std::nullopt;
}

// The switch covers each level; the last return answers a value cast from outside the enum.
std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
    case Level::kOff: return "off";
  }
  return "off";
}

std::shared_ptr<Output> StandardError() {
  static const std::shared_ptr<Output> output = std::make_shared<StandardErrorOutput>();
  return output;
}

void Configure(Level level, std::vector<std::shared_ptr<Output>> outputs) {
  Outputs& all = TheOutputs();
  std::lock_guard lock(all.mutex);
  // With nowhere to write, raising the level to off lets callers stop at Enabled before they
  // format.
  if (outputs.empty()) level = Level::kOff;
  all.list.swap(outputs);
  gLevel.store(static_cast<int>(level), std::memory_order_relaxed);
  // The old outputs are released here, under the lock, so that no writer
  // still holds one.
  outputs.clear();
}

bool Enabled(Level level) noexcept {
  // kOff is a threshold, not a level to log at. As the highest value, 4, it also shuts out kError,
  // 3.
  return level != Level::kOff && static_cast<int>(level) >= gLevel.load(std::memory_order_relaxed);
}

// Any letter after a percent sign takes the next argument, and only q changes how it is printed.
// "a %d" with 1 and 2 gives "a 1 [2]".
std::string FormatMessage(std::string_view format, std::initializer_list<LogArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  const LogArg* next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A percent sign that ends the format has no verb to read, so it is copied as it is.
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      out.append("%!(MISSING)");
      continue;
    }
    Append(out, *next++, verb == 'q');
  }
  if (next != args.end()) {
    out.append(" [");
    for (bool first = true; next != args.end(); ++next, first = false) {
      if (!first) out.append(", ");
      Append(out, *next, false);
    }
    out.push_back(']');
  }
  return out;
}

void Log(Level level, std::string_view tag, std::string_view format, std::initializer_list<LogArg> args) {
  if (!Enabled(level)) return;
  std::string line;
  AppendTime(line);
  line.push_back(' ');
  std::string_view name = LevelName(level);
  // Works because the level names are lower-case ASCII letters throughout.
  for (char c : name) line.push_back(static_cast<char>(c - 'a' + 'A'));
  // Pads the name to five columns plus one space, so tags line up: "info" gets two spaces, "error"
  // one.
  line.append(5 - name.size() + 1, ' ');
  line.append(tag);
  line.append(": ");
  std::string message = FormatMessage(format, args);
  // One event, one line: a newline inside a message would forge the next.
  for (char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  line.push_back('\n');
  Outputs& all = TheOutputs();
  std::lock_guard lock(all.mutex);
  for (const auto& output : all.list) output->Write(line);
}

}  // namespace nivra::devlog
