// The rules of a content answer on arbitrary requests and stored records: a
// Range header never names a byte outside the file, a planned answer's length
// is that of its range and its Content-Range says the same, the served type
// is always an inert one whatever the peer claimed, and a content
// path gives back exactly the id written in it.
//
// Input: size as 8 little-endian bytes, then the Range header, the path, the
// claimed type and the name, separated by newlines.
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "backend/platform/contenthttp/contentserve/answer.h"
#include "backend/platform/contenthttp/contentserve/byte_range.h"
#include "backend/platform/mime/content_types.h"
#include "fuzz/support.h"

namespace {

using namespace nivra::contentserve;

// A picture, a player's media, a PDF, plain text or bytes; nothing a browser
// would open as a document or run.
bool IsInert(std::string_view type) {
  if (type == nivra::platform::kInertText || type == nivra::platform::kInertBinary || type == "application/pdf") {
    return true;
  }
  if (!type.starts_with("image/") && !type.starts_with("audio/") && !type.starts_with("video/")) return false;
  for (std::string_view active : {"svg", "xml", "html", "script", ";"}) {
    if (type.find(active) != std::string_view::npos) return false;
  }
  return true;
}

std::string_view NextLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

std::string HeaderValue(const Answer& answer, std::string_view name) {
  for (const auto& header : answer.headers) {
    if (header.name == name) return header.value;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t raw = 0;
  std::memcpy(&raw, data, 8);
  const auto fileSize = static_cast<std::int64_t>(raw >> 1);  // never negative
  std::string_view text = nivra::fuzz::AsText(data + 8, size - 8);
  const std::string_view range = NextLine(text);
  const std::string_view path = NextLine(text);
  const std::string_view claimed = NextLine(text);
  const std::string_view name = text;

  const RangeRequest request = ParseRange(range, fileSize);
  switch (request.kind) {
    case RangeRequest::Kind::kWhole:
      FUZZ_CHECK(request.range.first == 0 && request.range.length == fileSize);
      break;
    case RangeRequest::Kind::kPart:
      FUZZ_CHECK(request.range.first >= 0 && request.range.length >= 1);
      FUZZ_CHECK(request.range.first < fileSize && request.range.length <= fileSize - request.range.first);
      break;
    case RangeRequest::Kind::kUnsatisfiable:
      FUZZ_CHECK(request.range.length == 0);
      break;
  }

  const std::string_view type = nivra::platform::PresentationOf(claimed, name).served;
  FUZZ_CHECK(IsInert(type));

  const Answer answer = PlanAnswer(request, fileSize, type);
  FUZZ_CHECK(answer.length == (request.kind == RangeRequest::Kind::kUnsatisfiable ? 0 : request.range.length));
  FUZZ_CHECK(HeaderValue(answer, "Content-Length") == std::to_string(answer.length));
  FUZZ_CHECK(HeaderValue(answer, "X-Content-Type-Options") == "nosniff");
  if (request.kind == RangeRequest::Kind::kPart) {
    const std::string expected = "bytes " + std::to_string(request.range.first) + "-" +
                                 std::to_string(request.range.first + request.range.length - 1) + "/" +
                                 std::to_string(fileSize);
    FUZZ_CHECK(HeaderValue(answer, "Content-Range") == expected);
  }

  if (const std::int64_t id = ContentPathId(path); id != 0) {
    FUZZ_CHECK(id > 0);
    FUZZ_CHECK(path == "/files/" + std::to_string(id) + "/content");
  }
  return 0;
}
