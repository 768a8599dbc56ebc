/*
 * Turns a Range header and a file size into the bytes to serve. Text that does not parse falls
 * back to the whole file, while a well-formed range that holds no byte of the file is
 * unsatisfiable. A resulting part lies within the file and has at least one byte.
 */
#include "backend/platform/contenthttp/contentserve/byte_range.h"

#include <charconv>
#include <limits>
#include <optional>

namespace nivra::contentserve {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Digits only, no sign, no overflow.
std::optional<std::int64_t> Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  // from_chars reads "-0" as 0, which passes the test for negative values; this loop is what
  // rejects the sign.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return value;
}

RangeRequest Whole(std::int64_t size) { return {RangeRequest::Kind::kWhole, {0, size}}; }
RangeRequest Unsatisfiable() { return {RangeRequest::Kind::kUnsatisfiable, {0, 0}}; }
// Takes inclusive ends: 4 to 6 is a length of 3.
RangeRequest Part(std::int64_t first, std::int64_t last) {
  return {RangeRequest::Kind::kPart, {first, last - first + 1}};
}

}  // namespace

RangeRequest ParseRange(std::string_view header, std::int64_t size) {
  header = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size()) return Whole(size);
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    char c = header[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return Whole(size);
  }
  // Only the first of several ranges is served.
  const std::string_view ranges = header.substr(kUnit.size());
  const std::string_view range = Trim(ranges.substr(0, ranges.find(',')));
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return Whole(size);
  const std::string_view firstText = Trim(range.substr(0, dash));
  const std::string_view lastText = Trim(range.substr(dash + 1));

  // A suffix counts from the end: "-3" of 10 bytes gives 7 to 9. "-50" is cut to 10 and gives 0 to
  // 9, still as a part.
  if (firstText.empty()) {
    const auto suffix = Number(lastText);
    if (!suffix) return Whole(size);
    if (*suffix == 0 || size == 0) return Unsatisfiable();
    const std::int64_t take = *suffix < size ? *suffix : size;
    return Part(size - take, size - 1);
  }
  const auto first = Number(firstText);
  if (!first) return Whole(size);
  std::int64_t last = std::numeric_limits<std::int64_t>::max();
  if (!lastText.empty()) {
    const auto given = Number(lastText);
    // Checked before the size, so "20-5" of 10 bytes is malformed and yields the whole file, not a
    // 416.
    if (!given || *given < *first) return Whole(size);
    last = *given;
  }
  // An empty file ends here for any first position. Past this line size - 1 is at least *first, so
  // the clamped range cannot come out empty.
  if (*first >= size) return Unsatisfiable();
  return Part(*first, last < size ? last : size - 1);
}

}  // namespace nivra::contentserve
