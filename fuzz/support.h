// What the fuzzing harnesses share: a check that stops the run with a report,
// a scratch directory of the process's own, a context that drops events but
// can act on them, and the parsing of the answers a connection wrote.
//
// Every harness defines LLVMFuzzerTestOneInput. Under libFuzzer (make fuzz)
// that is the entry point; in the ordinary builds replay_main.cpp runs each
// file of the harness's seed corpus through it once, as a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/context/app_context.h"

// A property of the code under test that does not hold: report and abort, so
// that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                                         \
  do {                                                                                                \
    if (!(condition)) {                                                                               \
      std::fprintf(stderr, "fuzz check failed: %s at %s:%d\n", #condition, __FILE__, __LINE__);      \
      std::abort();                                                                                   \
    }                                                                                                 \
  } while (0)

namespace nivra::fuzz {

// A fresh directory for this process, in memory where the system offers it
// (/dev/shm), removed when the process exits normally.
const std::filesystem::path& ScratchDir();

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes `bytes` as the whole content of `path`.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

// Drops every event after counting it and handing it to `onEvent`, if set.
class QuietContext final : public platform::AppContext {
 public:
  void EmitEvent(std::string_view name, const nlohmann::json& payload) override;
  void FatalLog(std::string_view message) override;

  // Events of `name` since the last Reset.
  std::size_t Count(std::string_view name) const;
  void Reset();

  std::function<void(std::string_view name, const nlohmann::json& payload)> onEvent;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::size_t, std::less<>> counts_;
};

struct Answer {
  unsigned status = 0;
  bool keepAlive = false;
  std::string body;
};

// The answers in what a connection wrote, in order. `complete` is false when
// bytes are left that are not a whole answer.
struct Answers {
  std::vector<Answer> answers;
  bool complete = true;
};
Answers ParseAnswers(std::string_view bytes);

// Writes what a connection answered to stderr when NIVRA_FUZZ_ECHO is set,
// to see what the seeds of a corpus reach.
void Echo(std::string_view written);

// Whether the receiver's bounded decoding reads `body` at all: at most
// `limit` bytes, and containers nested no deeper than its limit
// (jsonbody/bounded_decoder.h). For limits below the decoder's longest
// stretch, which such a body cannot pass.
bool WithinDecodingLimits(std::string_view body, std::size_t limit);

// One request with a Content-Length body that closes the connection.
std::string Request(std::string_view method, std::string_view target, std::string_view body);

}  // namespace nivra::fuzz
