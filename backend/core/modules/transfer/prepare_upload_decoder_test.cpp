// The prepare-upload body decoded as it is parsed, against the decoding of
// the parsed tree, and what it costs.
#include <gtest/gtest.h>

#include "backend/core/modules/transfer/models.h"
#include "backend/platform/httpserver/jsonbody/bounded_decoder.h"
#include "backend/testsupport/largest_allocation.h"

namespace nivra::transfer {
namespace {

using nlohmann::json;

// A complete entry that passes Validate; the id also gives the file name, so entries with
// different ids differ in two members.
json File(const std::string& id) {
  return {{"id", id}, {"fileName", id + ".txt"}, {"size", 3}, {"fileType", "text/plain"}, {"sha256", "ab"}};
}

json Announcement(json files) {
  return {{"title", "T"}, {"sessionId", "s"}, {"nonce", "n"}, {"files", std::move(files)}};
}

// The tree decoder and the check the handler runs after it.
Result<PrepareUploadRequest> ThroughTheTree(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which the decoder refuses like
  // any other non-object. Broken texts can therefore sit in the same list as well-formed ones.
  auto decoded = DecodePrepareUploadRequest(json::parse(text, nullptr, false));
  if (!decoded) return decoded;
  if (auto valid = decoded->Validate(); !valid) return Fail(valid.error());
  return decoded;
}

// Each message carries the text, since one loop runs many of them. The sizes are asserted, not
// just expected, because the loop below indexes both lists by the length of the first.
void ExpectSame(const PrepareUploadRequest& a, const PrepareUploadRequest& b, const std::string& text) {
  EXPECT_EQ(a.Title, b.Title) << text;
  EXPECT_EQ(a.SessionID, b.SessionID) << text;
  EXPECT_EQ(a.Nonce, b.Nonce) << text;
  ASSERT_EQ(a.Files.size(), b.Files.size()) << text;
  // Comparing the JSON forms covers all five members of a file at once and prints readably on
  // failure.
  for (std::size_t i = 0; i < a.Files.size(); ++i) EXPECT_EQ(ToJson(a.Files[i]), ToJson(b.Files[i])) << text;
}

TEST(ParsePrepareUploadRequest, AcceptsExactlyWhatTheTreeDecoderAndTheCheckAccept) {
  // Repeated members matter most here: the tree keeps the last value, and the streaming decoder
  // has to forget the earlier one. A wrong "files" followed by a good one is accepted, a good one
  // followed by null is refused, and a size given as 1, 5 and then 1.5 is refused. The sizes probe
  // the range: 9223372036854775807 is the largest that fits, while 18446744073709551615 fits only
  // an unsigned integer.
  const std::vector<std::string> texts{
      Announcement({File("a"), File("b")}).dump(),
      R"({"sessionId":"s","nonce":"n","files":[{"id":"a","fileName":"a","size":9223372036854775807,"fileType":"t","sha256":"h","x":[{"id":5}]}],"y":{"files":7}})",
      R"({"sessionId":"s","nonce":"n","title":null,"files":[{"id":"a","fileName":"a","size":-4,"fileType":"t","sha256":"h"}]})",
      R"({"sessionId":"s","nonce":"n","files":[{"id":"a","fileName":"a","size":1,"fileType":"t","sha256":"h","id":"b"}]})",
      R"({"sessionId":"s","nonce":"n","files":[{"id":5}],"files":[{"id":"a","fileName":"a","size":1,"fileType":"t","sha256":"h"}]})",
      R"({"sessionId":"s","nonce":"n","files":[{"id":"a","fileName":"a","size":1,"fileType":"t","sha256":"h"}],"files":null})",
      R"({"sessionId":"s","nonce":"n","files":[{"id":"a","fileName":"a","size":1,"fileType":"t","sha256":"h"}],"files":[{}]})",
      R"({"sessionId":"s","nonce":"n","files":[{"id":"a","fileName":"a","size":1,"fileType":"t","sha256":"h","size":null}]})",
      R"({"sessionId":"s","nonce":"n","files":[{"id":"a","fileName":"a","size":1,"fileType":"t","sha256":"h","size":5,"size":1.5}]})",
      R"({"sessionId":"s","nonce":"n","files":[{"id":"a","fileName":"a","size":18446744073709551615,"fileType":"t","sha256":"h"}]})",
      R"({"sessionId":"s","nonce":"n","files":[{"id":"a","fileName":"a","size":"1","fileType":"t","sha256":"h"}]})",
      R"({"sessionId":"s","nonce":"n","files":[{"id":"a","fileName":"a","size":1,"fileType":"t"}]})",
      R"({"sessionId":"s","nonce":"n","files":[{"id":"a","fileName":"a","size":1,"fileType":"t","sha256":"h"},7]})",
      R"({"sessionId":"s","nonce":"n","files":[{"id":"a","fileName":"a","size":1,"fileType":"t","sha256":"h"},[]]})",
      R"({"sessionId":"s","nonce":"n","files":{"id":"a"}})",
      R"({"sessionId":"s","nonce":"n","files":[]})",
      R"({"sessionId":["s"],"nonce":"n","files":[{"id":"a","fileName":"a","size":1,"fileType":"t","sha256":"h"}]})",
      R"({"sessionId":"s","sessionId":"","nonce":"n","files":[{"id":"a","fileName":"a","size":1,"fileType":"t","sha256":"h"}]})",
      R"({"nonce":true,"nonce":"n","sessionId":"s","files":[{"id":"a","fileName":"a","size":1,"fileType":"t","sha256":"h"}]})",
      R"([{"sessionId":"s"}])",
      R"("files")",
      R"({"sessionId":"s")",
      "",
  };
  for (const std::string& text : texts) {
    // No text has more than two entries in a list, so the limit of 10 never decides a result.
    auto bounded = ParsePrepareUploadRequest(text, 10);
    if (bounded) {
      // The streaming decoder refuses incomplete files itself but leaves an empty session, nonce
      // or file list to Validate, so the check has to follow here as it does in the handler.
      if (auto valid = bounded->Validate(); !valid) bounded = Fail(valid.error());
    }
    auto tree = ThroughTheTree(text);
    // Only acceptance is compared, not which error was given. Asserted, because the next line
    // dereferences both results.
    ASSERT_EQ(bounded.has_value(), tree.has_value()) << text;
    if (bounded) ExpectSame(*bounded, *tree, text);
  }
}

TEST(ParsePrepareUploadRequest, StopsAtTheFirstFileBeyondTheLimitAndAtTheDepthLimit) {
  json files = json::array();
  for (int i = 0; i < 4; ++i) files.push_back(File(std::to_string(i)));
  const std::string four = Announcement(files).dump();
  // Exactly as many files as the limit are still accepted; the limit of 3 below refuses the same
  // text.
  EXPECT_EQ(ParsePrepareUploadRequest(four, 4)->Files.size(), 4u);
  auto refused = ParsePrepareUploadRequest(four, 3);
  EXPECT_TRUE(!refused && refused.error() == ErrTooManyFiles);
  // Counted as they come: whatever follows is never read.
  std::string cut = four.substr(0, four.find("\"3\"")) + "this is not JSON";
  // The text breaks inside the fourth entry, at its id, but a limit of 2 already stops the parse
  // where the third entry opens. Had the parser read on, the error would have been
  // ErrInvalidRequestFormat.
  refused = ParsePrepareUploadRequest(cut, 2);
  EXPECT_TRUE(!refused && refused.error() == ErrTooManyFiles);
  // Entries of any kind count, complete or not.
  refused = ParsePrepareUploadRequest(R"({"files":[{},{},7]})", 2);
  // The two empty objects use up the limit and the number 7 is the third entry, so a value that is
  // not even an object is counted before its kind is judged.
  EXPECT_TRUE(!refused && refused.error() == ErrTooManyFiles);

  // The outer object, the list and the entry already take three levels, so kMaxDepth more brackets
  // must cross the limit, even inside an unknown member whose value is skipped. The broken tail
  // would give a different error if it were reached.
  std::string deep = R"({"files":[{"x":)" + std::string(jsonbody::kMaxDepth, '[') + "this is not JSON";
  refused = ParsePrepareUploadRequest(deep, 10);
  EXPECT_TRUE(!refused && refused.error() == jsonbody::ErrBeyondLimits);
}

// The largest announcement a legitimate peer sends for `count` files: names
// of 255 bytes that an encoder escapes byte by byte, long ids and types,
// the largest size, pretty-printed.
std::string LargestAnnouncement(std::size_t count) {
  json files = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    std::string name(255, '\x01');
    std::string id = std::to_string(i) + std::string(60, 'i');
    // The id is cut to 64 characters, which matters only from index 10000 on. The smallest 64-bit
    // integer is the longest to write, 20 characters with its sign, and the type comes to 12 + 115
    // = 127 characters.
    files.push_back({{"id", id.substr(0, 64)},
                     {"fileName", name},
                     {"size", std::numeric_limits<std::int64_t>::min()},
                     {"fileType", "application/" + std::string(115, 'x')},
                     {"sha256", std::string(64, 'f')}});
  }
  // The title is made of control characters too, and the indentation of 4 adds the white space
  // that the allowance per file has to cover.
  return json{{"title", std::string(255, '\x02')},
              {"sessionId", std::string(36, 's')},
              {"nonce", std::string(44, 'n')},
              {"files", files}}
      .dump(4);
}

TEST(PrepareUploadBodyLimit, FitsTheLargestLegitimateAnnouncement) {
  for (std::int64_t count : {1, 3, 1000}) {
    std::string text = LargestAnnouncement(static_cast<std::size_t>(count));
    // For 1000 files the allowances add up to 65,536 + 1000 * 2,048 = 2,113,536 bytes. A member
    // added to the announcement, or a longer one, has to fit here or kAnnouncedFileAllowance must
    // grow.
    EXPECT_LE(text.size(), PrepareUploadBodyLimit(count)) << count;
    auto decoded = ParsePrepareUploadRequest(text, static_cast<std::size_t>(count));
    ASSERT_TRUE(decoded) << count;
    EXPECT_EQ(decoded->Files.size(), static_cast<std::size_t>(count));
    // The decoded name is back to 255 bytes, so the escapes were resolved and nothing was cut off.
    EXPECT_EQ(decoded->Files.back().FileName, std::string(255, '\x01'));
  }
  // Well under a megabyte per thousand files when names are plain.
  EXPECT_LT(PrepareUploadBodyLimit(1000), std::size_t{3} << 20);
  // A negative count is treated as 0 files, which leaves the allowance for the announcement's own
  // members.
  EXPECT_EQ(PrepareUploadBodyLimit(-5), kAnnouncementAllowance);
  // Both counts lie above the cap and so give the same limit. Multiplied without the clamp, the
  // larger one would wrap around.
  EXPECT_EQ(PrepareUploadBodyLimit(std::numeric_limits<std::int64_t>::max()),
            PrepareUploadBodyLimit(1'000'000'000));
}

TEST(ParsePrepareUploadRequest, CostsASmallMultipleOfItsTextWhateverTheShape) {
  constexpr std::size_t kSize = 1 << 20;
  // Appends whole pieces until the text reaches kSize, so the result is a little over 1 MiB, and
  // the tail closes the JSON.
  auto repeat = [](std::string head, const std::string& piece, const std::string& tail) {
    while (head.size() < kSize) head += piece;
    return head + tail;
  };
  // The shortest entry that is kept, and so the shape with the most stored records for its length:
  // about 16,600 of them in 1 MiB.
  const std::string minimal = R"({"id":"a","fileName":"a","size":1,"fileType":"a","sha256":"a"})";
  // Refused shapes are measured as well as accepted ones. A list of empty entries, for instance,
  // is read to its end before it fails with ErrMandatoryParameter, so its cost counts in full.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"nested arrays", std::string(kSize / 2, '[') + std::string(kSize / 2, ']')},
      {"nested files", R"({"files":[)" + std::string(kSize, '[')},
      {"empty entries", repeat(R"({"files":[)", "{},", "{}]}")},
      {"entries of unknown members", repeat(R"({"files":[)", R"({"x":0},)", "{}]}")},
      {"minimal files", repeat(R"({"sessionId":"s","nonce":"n","files":[)", minimal + ",", minimal + "]}")},
      {"files with long names", repeat(R"({"sessionId":"s","nonce":"n","files":[)",
                                       R"({"id":"a","fileName":")" + std::string(2000, 'n') +
                                           R"(","size":1,"fileType":"a","sha256":"a"},)",
                                       minimal + "]}")},
      {"unknown members", repeat("{", R"("m":[1,{"a":null}],)", R"("z":0})")},
      {"one legitimate file", LargestAnnouncement(1)},
  };
  for (const auto& c : cases) {
    // Reset after the texts are built, so that only the decoding is measured and not the megabyte
    // strings themselves.
    testsupport::ResetPeakAllocation();
    // The densest list, of three-byte entries, holds about 350,000 of them, so a limit of a
    // million never cuts a parse short and hides its cost.
    auto decoded = ParsePrepareUploadRequest(c.text, 1'000'000);
    // Read before the messages below are put together, as their strings would allocate too.
    std::size_t growth = testsupport::PeakAllocationGrowth();
    EXPECT_LE(growth, jsonbody::DecodeCost(c.text.size())) << c.name << ": " << growth << " for " << c.text.size();
    std::printf("%-28s %8zu bytes decoded with a peak of %8zu (%s)\n", c.name, c.text.size(), growth,
                decoded ? "decoded" : decoded.error().Text().c_str());
  }
}

}  // namespace
}  // namespace nivra::transfer
