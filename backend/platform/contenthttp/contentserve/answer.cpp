/*
 * Plans the status and headers of a content answer and reads the file id out of a request path. It
 * opens no file and leaves Answer::body null for the caller to attach. Refusals and planned
 * answers both start from the safety headers and add what depends on the outcome.
 */
#include "backend/platform/contenthttp/contentserve/answer.h"

#include <charconv>

namespace nivra::contentserve {

std::vector<Header> SafetyHeaders() {
  return {
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "sandbox; default-src 'none'"},
      {"Accept-Ranges", "bytes"},
  };
}

Answer Refusal(int status) {
  Answer answer;
  answer.status = status;
  answer.headers = SafetyHeaders();
  answer.headers.push_back({"Content-Length", "0"});
  return answer;
}

Answer PlanAnswer(const RangeRequest& request, std::int64_t size, std::string_view contentType) {
  Answer answer;
  answer.headers = SafetyHeaders();
  const std::string total = std::to_string(size);
  switch (request.kind) {
    case RangeRequest::Kind::kUnsatisfiable:
      answer.status = 416;
      answer.headers.push_back({"Content-Range", "bytes */" + total});
      answer.length = 0;
      break;
    case RangeRequest::Kind::kPart: {
      const ByteRange& range = request.range;
      answer.status = 206;
      // Both positions are inclusive, hence the - 1: first 2 and length 2 of a 10-byte file give
      // "bytes 2-3/10".
      answer.headers.push_back({"Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                     std::to_string(range.first + range.length - 1) + "/" + total});
      answer.length = range.length;
      break;
    }
    case RangeRequest::Kind::kWhole:
      answer.status = 200;
      answer.length = size;
      break;
  }
  if (answer.status != 416) answer.headers.push_back({"Content-Type", std::string(contentType)});
  answer.headers.push_back({"Content-Length", std::to_string(answer.length)});
  return answer;
}

std::int64_t ContentPathId(std::string_view path) {
  constexpr std::string_view kPrefix = "/files/";
  constexpr std::string_view kSuffix = "/content";
  // The size check also catches overlapping matches: "/files/content" passes both tests with 14
  // characters, fewer than the 15 of prefix and suffix. Past it, digits holds at least one
  // character, which front() needs.
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix) || path.size() <= kPrefix.size() + kSuffix.size()) {
    return 0;
  }
  const std::string_view digits = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  // Refusing a leading zero gives each id a single spelling and keeps 0 free to mean "no id".
  if (digits.front() == '0') return 0;
  std::int64_t id = 0;
  for (char c : digits) {
    // from_chars would take a minus sign, so "-5" has to be stopped here.
    if (c < '0' || c > '9') return 0;
  }
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  return ec == std::errc() && end == digits.data() + digits.size() ? id : 0;
}

}  // namespace nivra::contentserve
