// The request loop over plain bytes (the one every TLS connection runs) and
// the query decoding.
#include "backend/platform/httpserver/https_server.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivra::platform::http {
namespace {

namespace bhttp = boost::beast::http;

// Holds copies, since the string views a Request hands out point into objects that AnswerRequest
// destroys before the test looks at them.
struct Seen {
  std::string method;
  std::string path;
  std::string id;
  std::optional<std::string> header;
  std::string body;
  bool bodyOk = false;
};

// Every answer in `bytes`, in order; stops at the first that does not parse.
std::vector<bhttp::response<bhttp::string_body>> ParseResponses(std::string_view bytes) {
  std::vector<bhttp::response<bhttp::string_body>> out;
  while (!bytes.empty()) {
    bhttp::response_parser<bhttp::string_body> parser;
    // Lets one put go on from the header into the body.
    parser.eager(true);
    while (!parser.is_done() && !bytes.empty()) {
      boost::system::error_code ec;
      std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
      // A put that takes nothing would repeat forever on the same bytes, so it ends the parse just
      // as an error does.
      if (ec || used == 0) return out;
      bytes.remove_prefix(used);
    }
    // An answer cut off at the end is left out, so the size checks in the tests also notice a
    // truncated one.
    if (!parser.is_done()) return out;
    out.push_back(parser.release());
  }
  return out;
}

// Records each request and answers with its number; reads the body when
// `readBody` says so.
class Recorder {
 public:
  // With false the body stays on the stream, which leaves it to BodyStream::Drain after the
  // handler returns.
  explicit Recorder(bool readBody = true) : readBody_(readBody) {}

  // The handler keeps a pointer to this Recorder, which must outlive every call made through it.
  Handler AsHandler() {
    return [this](Request& request) {
      Seen seen{std::string(request.Method()), std::string(request.Path()), request.Query("id"),
                request.Header("x-probe"), {}, false};
      if (readBody_) {
        auto body = request.ReadBody(1 << 20);
        // A failed read is recorded rather than turned into an error answer: the handler still
        // returns 200, and the test tells the cases apart by bodyOk.
        seen.bodyOk = body.has_value();
        if (body) seen.body = *body;
      }
      requests.push_back(seen);
      // The request is stored before it is counted, so numbering starts at 1 and shows the order
      // of the answers.
      return Response::Text(200, "answer " + std::to_string(requests.size()));
    };
  }

  std::vector<Seen> requests;

 private:
  bool readBody_;
};

// Both requests lie back to back in the input, so the second is found only if the first one's body
// ends exactly after its five bytes. The line feed in the expected answers comes from
// Response::Text.
TEST(PlainConnection, AnswersEveryRequestOfAKeptConnectionInOrder) {
  Recorder recorder;
  std::string input =
      "POST /api/v1/register?id=first HTTP/1.1\r\nHost: x\r\nX-Probe: yes\r\nContent-Length: 5\r\n\r\nhello"
      "GET /api/v1/ping?id=a%20b+c HTTP/1.1\r\nHost: x\r\n\r\n";
  auto responses = ParseResponses(ServePlainConnection(input, "127.0.0.1:5000", recorder.AsHandler()));

  ASSERT_EQ(recorder.requests.size(), 2u);
  EXPECT_EQ(recorder.requests[0].method, "POST");
  EXPECT_EQ(recorder.requests[0].path, "/api/v1/register");
  EXPECT_EQ(recorder.requests[0].id, "first");
  EXPECT_EQ(recorder.requests[0].header, std::optional<std::string>("yes"));
  EXPECT_EQ(recorder.requests[0].body, "hello");
  EXPECT_EQ(recorder.requests[1].method, "GET");
  EXPECT_EQ(recorder.requests[1].id, "a b c");
  EXPECT_EQ(recorder.requests[1].header, std::nullopt);
  EXPECT_EQ(recorder.requests[1].body, "");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].body(), "answer 1\n");
  EXPECT_EQ(responses[1].body(), "answer 2\n");
  EXPECT_TRUE(responses[0].keep_alive());
}

// A read size of 1 splits chunk sizes, line ends and data across reads. The chunks of 4 and 3
// bytes must join to "abcdefg" with the extension ";ext=1" ignored, and the parser must stop at
// the end of the last chunk for "/next" to be recognised.
TEST(PlainConnection, ReassemblesAChunkedBodyThatArrivesOneByteAtATime) {
  Recorder recorder;
  std::string input =
      "PUT /api/v1/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\nabcd\r\n3;ext=1\r\nefg\r\n0\r\n\r\n"
      "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  auto responses = ParseResponses(ServePlainConnection(input, "127.0.0.1:5000", recorder.AsHandler(), 1));

  ASSERT_EQ(recorder.requests.size(), 2u);
  EXPECT_TRUE(recorder.requests[0].bodyOk);
  EXPECT_EQ(recorder.requests[0].body, "abcdefg");
  EXPECT_EQ(recorder.requests[1].path, "/next");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_FALSE(responses[1].keep_alive());
}

// Ten bytes are promised and five come, so ReadSized meets the end of the stream with five still
// due. The failure is remembered, Drain then returns false, and the answer goes out without
// keep-alive.
TEST(PlainConnection, ABodyShorterThanItsLengthFailsToReadAndEndsTheConnection) {
  Recorder recorder;
  std::string input = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nshort";
  auto responses = ParseResponses(ServePlainConnection(input, "127.0.0.1:5000", recorder.AsHandler()));

  ASSERT_EQ(recorder.requests.size(), 1u);
  EXPECT_FALSE(recorder.requests[0].bodyOk);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_FALSE(responses[0].keep_alive());
}

// The handler reads neither body. Three bytes are within kDrainLimit and are dropped, so "/b" can
// follow; 300000 exceeds 262144, so Drain gives up without reading and "/c" never reaches the
// handler.
TEST(PlainConnection, AShortUnreadBodyIsDrainedAndALongOneClosesTheConnection) {
  Recorder recorder(false);
  std::string small = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
  std::string large = "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'z');
  std::string after = "GET /c HTTP/1.1\r\nHost: x\r\n\r\n";
  auto responses =
      ParseResponses(ServePlainConnection(small + large + after, "127.0.0.1:5000", recorder.AsHandler(), 4096));

  ASSERT_EQ(recorder.requests.size(), 2u);
  EXPECT_EQ(recorder.requests[0].path, "/a");
  EXPECT_EQ(recorder.requests[1].path, "/b");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_TRUE(responses[0].keep_alive());
  EXPECT_FALSE(responses[1].keep_alive());
}

// The header fails to parse, which ends the loop before AnswerRequest is called; that is why even
// an error answer is absent.
TEST(PlainConnection, BytesThatAreNotARequestGetNoAnswer) {
  Recorder recorder;
  std::string output = ServePlainConnection("\x16\x03\x01 not http\r\n\r\n", "127.0.0.1:5000", recorder.AsHandler());
  EXPECT_TRUE(recorder.requests.empty());
  EXPECT_EQ(output, "");
}

// Keys are decoded before they are compared ("k%65y" is "key"), empty pairs between ampersands are
// passed over, and only the first '=' of a pair separates, so "x=a=b" gives "a=b".
TEST(QueryValue, DecodesFormEscapesAndTakesTheFirstValue) {
  EXPECT_EQ(QueryValue("a=1&b=2", "b"), "2");
  EXPECT_EQ(QueryValue("a=1&a=2", "a"), "1");
  EXPECT_EQ(QueryValue("name=caf%C3%A9+au+lait", "name"), "caf\xC3\xA9 au lait");
  EXPECT_EQ(QueryValue("k%65y=v", "key"), "v");
  EXPECT_EQ(QueryValue("flag&x=1", "flag"), "");
  EXPECT_EQ(QueryValue("x=1", "y"), "");
  EXPECT_EQ(QueryValue("", "x"), "");
  EXPECT_EQ(QueryValue("&&x=%41&", "x"), "A");
  EXPECT_EQ(QueryValue("x=a=b", "x"), "a=b");
}

TEST(QueryValue, KeepsMalformedEscapesAsTheyCame) {
  EXPECT_EQ(QueryValue("x=%", "x"), "%");
  EXPECT_EQ(QueryValue("x=%4", "x"), "%4");
  EXPECT_EQ(QueryValue("x=%zz", "x"), "%zz");
  // The expected value is built with a length because the decoded zero byte would end a C string
  // literal.
  EXPECT_EQ(QueryValue("x=%00", "x"), std::string(1, '\0'));
}

}  // namespace
}  // namespace nivra::platform::http
