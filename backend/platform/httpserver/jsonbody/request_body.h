// Reading a JSON request body that a peer sends before anything proves who
// it is: bounded in size, and held in memory only within the budget that
// every such body being read or decoded at once shares, so that parallel
// bodies cannot take the receiver's memory.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string_view>

#include "backend/platform/httpserver/https_server.h"
#include "backend/platform/httpserver/jsonbody/bounded_decoder.h"
#include "backend/platform/httpserver/jsonbody/byte_budget.h"

namespace nivra::jsonbody {

// The shared budget was spent for longer than a request may wait, or the
// memory it allows was not there (503).
inline const Error ErrBusy{"server busy"};

// The budget of every JSON request body of the receiver (its size and wait
// are in server_limits.h).
ByteBudget& SharedBodyBudget();

// The answer to a request refused with ErrBusy: 503 "Server busy", to be
// tried again after a second.
platform::http::Response BusyResponse();

// A body read whole, and the budget it holds.
class BudgetedBody {
 public:
  std::string_view Text() const { return {data_.get(), size_}; }
  ByteBudget::Hold& Hold() { return hold_; }

 private:
  friend Result<BudgetedBody> ReadBudgetedBody(platform::http::Request&, std::size_t, ByteBudget&);
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  ByteBudget::Hold hold_;
};

// The whole body, at most `limit` bytes (else http::ErrBodyTooLarge, and a
// Content-Length above it is refused before a byte is read). Its buffer grows
// as bytes arrive and the budget is taken as it grows, so a peer that sends
// slowly holds only what it sent. ErrBusy when the budget does not allow it.
Result<BudgetedBody> ReadBudgetedBody(platform::http::Request& request, std::size_t limit,
                                      ByteBudget& budget = SharedBodyBudget());

// Reads the body as above, takes the budget its decoding may cost (a decoder
// of bounded_decoder.h), decodes it
// and gives everything back before returning, so that a request which then
// waits for the user holds none of it.
template <typename T>
Result<T> DecodeBody(platform::http::Request& request, std::size_t limit,
                     const std::function<Result<T>(std::string_view)>& decode,
                     ByteBudget& budget = SharedBodyBudget()) {
  auto body = ReadBudgetedBody(request, limit, budget);
  if (!body) return Fail(body.error());
  if (!body->Hold().Grow(DecodeCost(body->Text().size()))) return Fail(ErrBusy);
  try {
    return decode(body->Text());
  } catch (const std::bad_alloc&) {
    // Memory the budget promised but the system did not have: this request
    // is refused, nothing else.
    return Fail(ErrBusy);
  }
}

}  // namespace nivra::jsonbody
