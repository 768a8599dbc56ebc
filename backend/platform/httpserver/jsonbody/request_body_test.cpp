// Bodies read through the request loop every connection runs.
#include "backend/platform/httpserver/jsonbody/request_body.h"

#include <gtest/gtest.h>

namespace nivra::jsonbody {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

// Builds a whole HTTP/1.1 request, with a Content-Length or in chunks of up to 1000 bytes. Each
// chunk is preceded by its size in hexadecimal, 3e8 for a full one, and a chunk of size zero ends
// the body.
std::string Post(std::string_view body, bool chunked = false) {
  std::string request = "POST /x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n";
  if (!chunked) {
    return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  }
  request += "Transfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    std::string_view piece = body.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    request.append(size).append(piece).append("\r\n");
  }
  return request + "0\r\n\r\n";
}

// Both optionals stay empty if the handler never ran, so a test that checks either one notices
// that too.
struct Outcome {
  std::optional<std::string> body;
  std::optional<Error> error;
  std::size_t held = 0;
};

// Serves one request whose handler reads its body with `limit` from `budget`.
Outcome Read(const std::string& request, std::size_t limit, ByteBudget& budget, std::size_t readSize = 0) {
  Outcome outcome;
  http::ServePlainConnection(request, "127.0.0.1:1", [&](http::Request& r) {
    auto body = ReadBudgetedBody(r, limit, budget);
    if (body) {
      // Copied, because the buffer goes away with `body` when the handler returns.
      outcome.body = std::string(body->Text());
      // Measured while `body` is alive; its hold gives the bytes back at the end of this lambda.
      outcome.held = budget.InUse();
    } else {
      outcome.error = body.error();
    }
    return http::Response::Empty(200);
  }, readSize);
  return outcome;
}

TEST(ReadBudgetedBody, HoldsWhatTheBodyTakesWhileItIsRead) {
  ByteBudget budget(1 << 20, 0s);
  const std::string text(100'000, 'x');
  for (bool chunked : {false, true}) {
    auto read = Read(Post(text, chunked), 200'000, budget, 777);
    ASSERT_TRUE(read.body) << chunked;
    EXPECT_EQ(*read.body, text);
    // Its length known, the buffer is that; else it doubles from 16 KiB.
    if (chunked) {
      // The buffer grows through 16385, 32770 and 65540 to 131080 bytes, and the last of these is
      // what is held.
      EXPECT_GE(read.held, text.size());
      EXPECT_LE(read.held, 2 * text.size());
    } else {
      // The extra byte leaves room for the read that reports the end, so the buffer need not grow
      // for it.
      EXPECT_EQ(read.held, text.size() + 1);
    }
    EXPECT_EQ(budget.InUse(), 0u);
  }
  // A length of 0 still gets a buffer of one byte, and the first read ends the loop.
  auto empty = Read(Post(""), 10, budget);
  ASSERT_TRUE(empty.body);
  EXPECT_EQ(*empty.body, "");
}

TEST(ReadBudgetedBody, RefusesABodyAboveItsLimitOrBeyondTheBudget) {
  ByteBudget budget(1 << 20, 0s);
  const std::string text(5000, 'x');
  const struct {
    const char* name;
    std::string request;
    std::size_t limit;
    Error error;
  } cases[] = {
      {"length above the limit", Post(text), 4999, http::ErrBodyTooLarge},
      {"chunked above the limit", Post(text, true), 4999, http::ErrBodyTooLarge},
      {"more than the budget", Post(std::string(2 << 20, 'x')), 4 << 20, ErrBusy},
      {"chunked, more than the budget", Post(std::string(2 << 20, 'x'), true), 4 << 20, ErrBusy},
  };
  for (const auto& c : cases) {
    // With the length known, 2 MiB is refused at the first step. The chunked body is read until
    // its buffer of 524320 bytes is full, as the next one, 1048640, exceeds the whole budget of
    // 1048576.
    auto read = Read(c.request, c.limit, budget);
    EXPECT_FALSE(read.body) << c.name;
    EXPECT_TRUE(read.error && *read.error == c.error) << c.name;
    EXPECT_EQ(budget.InUse(), 0u) << c.name;
  }
  // A body of exactly the limit is accepted, whether its length is announced or not.
  EXPECT_TRUE(Read(Post(text), 5000, budget).body);
  EXPECT_TRUE(Read(Post(text, true), 5000, budget).body);
}

TEST(DecodeBody, HoldsTheDecodingsShareOnlyWhileDecoding) {
  ByteBudget budget(1 << 20, 0s);
  const std::string text(1000, 'x');
  std::size_t heldWhileDecoding = 0;
  // Starts as a failure, so the test cannot pass if the handler is never called.
  Result<std::size_t> decoded = Fail(ErrBusy);
  http::ServePlainConnection(Post(text), "127.0.0.1:1", [&](http::Request& r) {
    decoded = DecodeBody<std::size_t>(r, 2000, [&](std::string_view body) -> Result<std::size_t> {
      heldWhileDecoding = budget.InUse();
      return body.size();
    }, budget);
    return http::Response::Empty(200);
  });
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, 1000u);
  // That is 1001 bytes for the buffer and 4 * 1000 + 5 * 1000 for decoding, 10001 in all.
  EXPECT_EQ(heldWhileDecoding, 1001 + DecodeCost(1000));
  EXPECT_EQ(budget.InUse(), 0u);

  // A body that fits but whose decoding does not is refused as busy.
  ByteBudget small(1001 + DecodeCost(1000) - 1, 0s);
  // The budget of 10000 leaves 8999 after the body is read, one byte short of the 9000 that
  // decoding reserves.
  bool called = false;
  http::ServePlainConnection(Post(text), "127.0.0.1:1", [&](http::Request& r) {
    decoded = DecodeBody<std::size_t>(r, 2000, [&](std::string_view) -> Result<std::size_t> {
      called = true;
      return 0;
    }, small);
    return http::Response::Empty(200);
  });
  EXPECT_FALSE(called);
  EXPECT_TRUE(!decoded && decoded.error() == ErrBusy);
}

}  // namespace
}  // namespace nivra::jsonbody
