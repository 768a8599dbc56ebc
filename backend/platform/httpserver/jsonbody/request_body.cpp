#include "backend/platform/httpserver/jsonbody/request_body.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>

namespace nivra::jsonbody {
namespace {

namespace http = platform::http;

// The first step of a body of unknown length: one TLS record and a bit.
constexpr std::size_t kFirstStep = 16 << 10;

std::optional<std::size_t> ContentLength(const http::Request& request) {
  auto header = request.Header("Content-Length");
  if (!header) return std::nullopt;
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), value);
  if (ec != std::errc() || end != header->data() + header->size()) return std::nullopt;
  return value;
}

}  // namespace

ByteBudget& SharedBodyBudget() {
  static ByteBudget budget(platform::http::kSharedBudgetBytes, platform::http::kSharedBudgetWait);
  return budget;
}

http::Response BusyResponse() {
  auto response = http::Response::Text(503, "Server busy");
  response.headers.emplace_back("Retry-After", "1");
  return response;
}

Result<BudgetedBody> ReadBudgetedBody(http::Request& request, std::size_t limit, ByteBudget& budget) {
  BudgetedBody body;
  body.hold_ = budget.Open();
  // One byte of room beyond the limit tells a body that is too long.
  std::size_t next = std::min(limit, kFirstStep) + 1;
  if (auto length = ContentLength(request)) {
    if (*length > limit) return Fail(http::ErrBodyTooLarge);
    next = *length + 1;
  }
  for (;;) {
    if (body.size_ == body.capacity_) {
      if (body.size_ > limit) return Fail(http::ErrBodyTooLarge);
      // The old buffer and the new one exist together while it is copied.
      if (!body.hold_.Grow(next)) return Fail(ErrBusy);
      std::unique_ptr<char[]> grown(new (std::nothrow) char[next]);
      if (!grown) return Fail(ErrBusy);
      if (body.size_ > 0) std::memcpy(grown.get(), body.data_.get(), body.size_);
      body.data_ = std::move(grown);
      body.hold_.Shrink(body.capacity_);
      body.capacity_ = next;
      next = std::min(limit + 1, body.capacity_ * 2);
    }
    auto* free = reinterpret_cast<std::uint8_t*>(body.data_.get() + body.size_);
    auto count = request.Body().Read(std::span(free, body.capacity_ - body.size_));
    if (!count) return Fail(count.error());
    if (*count == 0) break;
    body.size_ += *count;
  }
  if (body.size_ > limit) return Fail(http::ErrBodyTooLarge);
  return body;
}

}  // namespace nivra::jsonbody
