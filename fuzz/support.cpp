/*
 * Support code for harnesses that feed input to a server and judge what it writes back. Requests
 * are built as raw HTTP/1.1 text, and the bytes a connection wrote are cut back into separate
 * answers. The context counts events by name under a mutex, so events and queries may come from
 * different threads. Failures of the harness's own file setup abort the process instead of being
 * returned.
 */
#include "fuzz/support.h"

#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "backend/platform/httpserver/jsonbody/bounded_decoder.h"

namespace nivra::fuzz {

namespace bhttp = boost::beast::http;

namespace {

std::filesystem::path MakeScratchDir() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  if (::access("/dev/shm", W_OK) == 0) base = "/dev/shm";
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
  // and afterwards it holds the real path.
  std::string pattern = (base / "nivra-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

}  // namespace

const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path made = MakeScratchDir();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(), ignored);
    });
    return made;
  }();
  return dir;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only at that point, as on a full disk, still
  // shows in the stream state tested next.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void QuietContext::EmitEvent(std::string_view name, const nlohmann::json& payload) {
  {
    // The lock ends with this block, before onEvent runs, so the callback can call Count or Reset
    // without deadlocking.
    std::lock_guard lock(mu_);
    auto it = counts_.find(name);
    if (it == counts_.end()) it = counts_.emplace(std::string(name), 0).first;
    ++it->second;
  }
  if (onEvent) onEvent(name, payload);
}

void QuietContext::FatalLog(std::string_view message) {
  std::fprintf(stderr, "fatal log: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

std::size_t QuietContext::Count(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

void QuietContext::Reset() {
  std::lock_guard lock(mu_);
  counts_.clear();
}

Answers ParseAnswers(std::string_view bytes) {
  Answers out;
  while (!bytes.empty()) {
    // Each answer needs a new parser; the bytes left after one answer begin the next.
    bhttp::response_parser<bhttp::string_body> parser;
    parser.eager(true);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    while (!parser.is_done() && !bytes.empty()) {
      boost::system::error_code ec;
      std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
      // An answer cut short ends here or at the check below the loop; the answers already parsed
      // are kept.
      if (ec || used == 0) {
        out.complete = false;
        return out;
      }
      bytes.remove_prefix(used);
    }
    if (!parser.is_done()) {
      out.complete = false;
      return out;
    }
    auto message = parser.release();
    out.answers.push_back({message.result_int(), message.keep_alive(), std::move(message.body())});
  }
  return out;
}

void Echo(std::string_view written) {
  static const bool enabled = std::getenv("NIVRA_FUZZ_ECHO") != nullptr;
  if (enabled) std::fprintf(stderr, "----\n%.*s\n", static_cast<int>(written.size()), written.data());
}

namespace {

// Scalars count 0 and each container adds 1, even an empty one: [] is 1 and {"a":[1]} is 2.
std::size_t Depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& child : value) deepest = std::max(deepest, Depth(child));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

bool WithinDecodingLimits(std::string_view body, std::size_t limit) {
  // Checked first, so an oversized body is never parsed.
  if (body.size() > limit) return false;
  // Whatever the tree parser refuses, so does the bounded one, as malformed.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return true;
  return Depth(parsed) <= jsonbody::kMaxDepth;
}

// The method and target go in unescaped, so the caller must pass a target without spaces or line
// breaks.
std::string Request(std::string_view method, std::string_view target, std::string_view body) {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: fuzz\r\nConnection: close\r\n");
  request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  request.append(body);
  return request;
}

}  // namespace nivra::fuzz
