/*
 * Checks the command line at two levels. Accepted input goes through ParseArguments, and the
 * resulting Options are compared field by field. Refused input and --help go through Main with
 * string streams in place of the standard ones, so the exit status and what lands on each stream
 * are checked too. The tables build their payloads with QR, which pastes raw JSON pieces together
 * so that a row can spoil just one of them.
 */
#include "tools/nivra-send/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/nivra-send/sender.h"

namespace nivra::send {
namespace {

// 64 digits, already lower-case, so it serves both as valid input and as the form expected back
// from any accepted spelling.
const std::string kHash = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The arguments are JSON source, not plain values: text has to bring its own quotes, as the
// defaults do. That lets a row pass a number as the PIN or a quoted port to get the wrong type.
std::string QR(const std::string& addresses, const std::string& port, const std::string& hash = "\"" + kHash + "\"",
               const std::string& pin = "\"123456\"") {
  return R"({"ip_address":)" + addresses + R"(,"port":)" + port + R"(,"certificate_hash":)" + hash + R"(,"pin":)" +
         pin + "}";
}

// The views borrow from args, which outlives the call; the strings and paths in the returned
// Options are copies of their own.
Result<Options> Parse(const std::vector<std::string>& args) {
  std::vector<std::string_view> views(args.begin(), args.end());
  return ParseArguments(views);
}

TEST(ParseArguments, AcceptsBothWaysOfNamingTheReceiver) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Receiver want;
    std::optional<std::string> title;
    bool json;
  };
  // The same digits as kHash in upper case, so a match with kHash shows that the case was folded.
  const std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  std::string paired;
  // The colon goes before each pair except the first, giving "00:11:22" and so on: 32 pairs and 31
  // colons, 95 characters.
  for (std::size_t i = 0; i < upper.size(); i += 2) paired += (i ? ":" : "") + upper.substr(i, 2);
  // Some rows cover more than their name says. The one with an empty address list also uses the
  // "--address=" form, and its port 1 and the 65535 in the next row are the two ends of the range.
  // In the last row "--json" follows "--", so it has to come out as a path with json still false.
  const std::vector<Case> cases = {
      {"qr picks the first address",
       {"--qr", QR(R"(["192.168.1.20","10.0.0.5"])", "53320"), "a.txt"},
       {"192.168.1.20", 53320, "123456", kHash},
       std::nullopt,
       false},
      {"--address picks another",
       {"--qr", QR(R"(["192.168.1.20","10.0.0.5"])", "53320"), "--address", "10.0.0.5", "a.txt"},
       {"10.0.0.5", 53320, "123456", kHash},
       std::nullopt,
       false},
      {"--address reaches one the code does not list",
       {"--qr", QR(R"([])", "1"), "--address=127.0.0.1", "a.txt"},
       {"127.0.0.1", 1, "123456", kHash},
       std::nullopt,
       false},
      {"unknown keys of the payload are ignored",
       {"--qr", R"({"ip_address":["::1"],"port":65535,"certificate_hash":")" + kHash + R"(","pin":"000001","v":2})",
        "a.txt"},
       {"::1", 65535, "000001", kHash},
       std::nullopt,
       false},
      {"separate options, upper-case fingerprint",
       {"--address", "192.168.1.20", "--port", "53320", "--pin", "654321", "--fingerprint", upper, "--title", "Trip",
        "--json", "a.txt"},
       {"192.168.1.20", 53320, "654321", kHash},
       "Trip",
       true},
      {"fingerprint in colon-separated pairs",
       {"--address=192.168.1.20", "--port=8080", "--pin=1", "--fingerprint=" + paired, "--", "--json"},
       {"192.168.1.20", 8080, "1", kHash},
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = Parse(c.args);
    // Asserted, not expected, because the lines below read through options, which holds no value
    // after a failure.
    ASSERT_TRUE(options) << options.error().Text();
    EXPECT_EQ(options->receiver.address, c.want.address);
    EXPECT_EQ(options->receiver.port, c.want.port);
    EXPECT_EQ(options->receiver.pin, c.want.pin);
    EXPECT_EQ(options->receiver.fingerprint, c.want.fingerprint);
    EXPECT_EQ(options->title, c.title);
    EXPECT_EQ(options->json, c.json);
    // Each row names exactly one path, so an option's value that slipped in among the paths would
    // show up here.
    ASSERT_EQ(options->paths.size(), 1u);
  }
}

TEST(ParseArguments, ParallelUploadsAreABoundedCount) {
  const std::string qr = QR(R"(["10.0.0.5"])", "53320");
  auto unset = Parse({"--qr", qr, "a"});
  ASSERT_TRUE(unset) << unset.error().Text();
  EXPECT_EQ(unset->parallel, kDefaultParallel);
  // Both ends of the range are allowed.
  for (const char* value : {"1", "16"}) {
    auto options = Parse({"--qr", qr, "--parallel", value, "a"});
    ASSERT_TRUE(options) << options.error().Text();
    EXPECT_EQ(options->parallel, std::stoul(value));
  }
  // 0 and 17 lie just outside the range, "-1" has a sign that an unsigned number cannot take, "2x"
  // leaves a character unread and "" has no digits. "-1" gets as far as the number check because
  // an option takes the next argument even when it starts with a dash.
  for (const char* value : {"0", "17", "-1", "2x", ""}) {
    SCOPED_TRACE(value);
    auto options = Parse({"--qr", qr, "--parallel", value, "a"});
    ASSERT_FALSE(options);
    // Matching the text shows that the count was refused, and not some other part of the command
    // line.
    EXPECT_NE(options.error().Text().find("--parallel takes a number from 1 to 16"), std::string::npos);
  }
}

// Options may stand between the files: "--title" and its value drop out of the list, while "-"
// stays in it as a path.
TEST(ParseArguments, KeepsEveryFileInOrder) {
  auto options = Parse({"--qr", QR(R"(["10.0.0.5"])", "53320"), "b", "-", "a", "--title", "T", "c"});
  ASSERT_TRUE(options) << options.error().Text();
  EXPECT_EQ(options->paths, (std::vector<std::filesystem::path>{"b", "-", "a", "c"}));
}

// Every refusal is a usage error: exit status 2, a message on standard
// error, nothing on standard output, and no connection attempted (the
// addresses used here would not answer).
TEST(ParseArguments, RefusesIncompleteOrMalformedInput) {
  // Names sit at even indexes with their values right after them, which is why the loop in without
  // moves by two and drops both together.
  const std::string manual[] = {"--address", "192.0.2.1", "--port", "53320", "--pin", "123456", "--fingerprint", kHash};
  auto without = [&](const std::string& option) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < std::size(manual); i += 2) {
      if (manual[i] != option) args.insert(args.end(), {manual[i], manual[i + 1]});
    }
    args.push_back("a.txt");
    return args;
  };
  // Apart from the port the arguments are valid, so the port is the only thing left to refuse.
  auto withPort = [&](const std::string& port) {
    return std::vector<std::string>{"--address", "192.0.2.1", "--port", port, "--pin", "1", "--fingerprint", kHash,
                                    "a.txt"};
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Apart from the first row, which lacks everything, a row carries one fault in otherwise valid
  // input, so that no other check can refuse it first. The bad values sit close to the limits:
  // ports 0 and 65536, and a fingerprint of 63 digits. In "address out of range" the payload's own
  // address is fine, which shows that the one from --address is the one checked.
  const Case cases[] = {
      {"nothing at all", {}},
      {"no file", {"--qr", QR(R"(["192.0.2.1"])", "53320")}},
      {"no --address", without("--address")},
      {"no --port", without("--port")},
      {"no --pin", without("--pin")},
      {"no --fingerprint", without("--fingerprint")},
      {"empty PIN", {"--address", "192.0.2.1", "--port", "1", "--pin", "", "--fingerprint", kHash, "a.txt"}},
      {"port 0", withPort("0")},
      {"port 65536", withPort("65536")},
      {"port negative", withPort("-1")},
      {"port not a number", withPort("80a")},
      {"fingerprint too short", {"--address", "192.0.2.1", "--port", "1", "--pin", "1", "--fingerprint",
                                 kHash.substr(1), "a.txt"}},
      {"fingerprint not hexadecimal", {"--address", "192.0.2.1", "--port", "1", "--pin", "1", "--fingerprint",
                                       "g" + kHash.substr(1), "a.txt"}},
      {"address not an IP", {"--address", "desktop.local", "--port", "1", "--pin", "1", "--fingerprint", kHash,
                             "a.txt"}},
      {"address out of range", {"--qr", QR(R"(["192.0.2.1"])", "1"), "--address", "256.1.1.1", "a.txt"}},
      {"unknown option", {"--qr", QR(R"(["192.0.2.1"])", "1"), "--verbose", "a.txt"}},
      {"option without its value", {"a.txt", "--qr"}},
      {"option twice", {"--qr", QR(R"(["192.0.2.1"])", "1"), "--title", "a", "--title", "b", "a.txt"}},
      {"--qr with --port", {"--qr", QR(R"(["192.0.2.1"])", "1"), "--port", "2", "a.txt"}},
      {"payload not JSON", {"--qr", "{\"ip_address\":[", "a.txt"}},
      {"payload not an object", {"--qr", "[1,2]", "a.txt"}},
      {"payload without addresses", {"--qr", R"({"port":1,"certificate_hash":")" + kHash + R"(","pin":"1"})", "a.txt"}},
      {"addresses not a list", {"--qr", QR(R"("192.0.2.1")", "1"), "a.txt"}},
      {"address not text", {"--qr", QR(R"([3232235796])", "1"), "a.txt"}},
      {"first address not an IP", {"--qr", QR(R"(["desktop"])", "1"), "a.txt"}},
      {"empty address list and no --address", {"--qr", QR("[]", "1"), "a.txt"}},
      {"payload port 0", {"--qr", QR(R"(["192.0.2.1"])", "0"), "a.txt"}},
      {"payload port 65536", {"--qr", QR(R"(["192.0.2.1"])", "65536"), "a.txt"}},
      {"payload port negative", {"--qr", QR(R"(["192.0.2.1"])", "-53320"), "a.txt"}},
      {"payload port fractional", {"--qr", QR(R"(["192.0.2.1"])", "53320.5"), "a.txt"}},
      {"payload port as text", {"--qr", QR(R"(["192.0.2.1"])", "\"53320\""), "a.txt"}},
      {"payload without port", {"--qr", R"({"ip_address":["192.0.2.1"],"certificate_hash":")" + kHash +
                                            R"(","pin":"1"})", "a.txt"}},
      {"payload hash too short", {"--qr", QR(R"(["192.0.2.1"])", "1", "\"abc\""), "a.txt"}},
      {"payload hash not text", {"--qr", QR(R"(["192.0.2.1"])", "1", "12"), "a.txt"}},
      {"payload PIN a number", {"--qr", QR(R"(["192.0.2.1"])", "1", "\"" + kHash + "\"", "123456"), "a.txt"}},
      {"payload PIN empty", {"--qr", QR(R"(["192.0.2.1"])", "1", "\"" + kHash + "\"", "\"\""), "a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes to Main directly instead of through Parse, since the exit status and the output are
    // part of what is tested. The views point into the table row, which outlives the call.
    std::vector<std::string_view> views(c.args.begin(), c.args.end());
    std::ostringstream out, err;
    const Environment env{.out = out, .err = err, .progress = false, .handleSignals = false, .timeouts = {}};
    // The exact status matters: a connection failure has a status of its own, so an attempt to
    // connect would not pass for a usage error.
    EXPECT_EQ(Main(views, env), kExitUsage);
    EXPECT_EQ(out.str(), "");
    // Only the program's prefix is matched, so the wording of a refusal can change without
    // touching this table.
    EXPECT_NE(err.str().find("nivra-send: "), std::string::npos) << err.str();
  }
}

// No receiver and no file are given, which would be refused without --help. The text is expected
// on standard output with the status of a successful run, and standard error stays empty.
TEST(ParseArguments, HelpNeedsNothingElse) {
  const std::vector<std::string_view> args = {"--help"};
  std::ostringstream out, err;
  const Environment env{.out = out, .err = err, .progress = false, .handleSignals = false, .timeouts = {}};
  EXPECT_EQ(Main(args, env), kExitStored);
  EXPECT_NE(out.str().find("Usage:"), std::string::npos);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace nivra::send
