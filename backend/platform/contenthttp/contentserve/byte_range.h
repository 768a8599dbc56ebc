// The one byte range a content answer serves, from a request's Range header.
// Only the "bytes" unit is understood. A header this does not understand is
// ignored, as HTTP allows, and the whole file is served; of several ranges
// only the first is served (see ParseRange).
#pragma once

#include <cstdint>
#include <string_view>

namespace nivra::contentserve {

struct ByteRange {
  std::int64_t first = 0;
  std::int64_t length = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct RangeRequest {
  enum class Kind {
    kWhole,          // no usable Range header: 200 with every byte
    kPart,           // 206 with `range`
    kUnsatisfiable,  // 416: the range starts at or past the end
  };
  Kind kind = Kind::kWhole;
  ByteRange range;  // for kWhole, every byte; for kUnsatisfiable, empty

  friend bool operator==(const RangeRequest&, const RangeRequest&) = default;
};

// `header` is the Range header's value (empty when there is none), `size` the
// file's length. "bytes=a-b", "bytes=a-" and "bytes=-n" are understood; b is
// clamped to the last byte, n to the size. With several ranges only the first
// is served, as one 206: a multipart answer would be a second way of framing
// the body that no viewer needs, since players and pdf.js ask for one range
// at a time.
RangeRequest ParseRange(std::string_view header, std::int64_t size);

}  // namespace nivra::contentserve
