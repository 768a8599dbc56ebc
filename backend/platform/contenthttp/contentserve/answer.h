// The answer to a request for a stored file's content, the same in the window
// and on the loopback host: status, headers and which bytes follow. Every
// answer, refusals included, carries the headers that keep the browser from
// caching it, guessing another type for it, or running it as a document.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/base/error.h"
#include "backend/base/reader.h"
#include "backend/platform/contenthttp/contentserve/byte_range.h"

namespace nivra::contentserve {

struct Header {
  std::string name;
  std::string value;
};

struct Answer {
  int status = 500;
  std::vector<Header> headers;  // Content-Length among them
  std::int64_t length = 0;      // of the body
  // The bytes of the answer, read in order; null when the body is empty or
  // the request was HEAD. A read that fails ends the answer: the host breaks
  // the connection or fails the stream, so that the browser sees a failed load
  // rather than a short file.
  std::unique_ptr<Reader> body;
};

// The headers every answer carries, refusals included.
std::vector<Header> SafetyHeaders();

// An empty answer with `status` (403, 404, 500, ...).
Answer Refusal(int status);

// Status and headers for serving `request` of a file of `size` bytes under
// `contentType` (one of platform::PresentationOf's inert answers). The body is left for the
// caller to attach: the bytes `request.range` names, unless the status is 416.
Answer PlanAnswer(const RangeRequest& request, std::int64_t size, std::string_view contentType);

// "/files/<id>/content": the id, or 0 when `path` is not a content path.
std::int64_t ContentPathId(std::string_view path);

}  // namespace nivra::contentserve
