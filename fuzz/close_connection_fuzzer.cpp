// The close-connection body on arbitrary bytes, through the request loop and
// the transfer handler the server runs, with one registered session whose id
// the input names by the marker of receiver.h. A body naming that session
// closes it (200) and the session is gone after; a body that is not an object, whose
// sessionId is of another kind, or beyond 4 KiB or nested too deeply is malformed (400), an empty or absent id is
// missing (400), any other id is unknown (401) and the session stays.
#include "fuzz/receiver.h"

namespace {

using namespace nivra;
using nlohmann::json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Round round({});
  std::string body = round.WithSession(fuzz::AsText(data, size));
  std::string written = platform::http::ServePlainConnection(
      fuzz::Request("POST", "/api/v1/close-connection", body), "192.0.2.1:40000",
      [&](platform::http::Request& request) { return round.TransferHandler().HandleCloseConnection(request); });
  fuzz::Echo(written);
  fuzz::Answers answers = fuzz::ParseAnswers(written);
  FUZZ_CHECK(answers.complete);
  FUZZ_CHECK(answers.answers.size() == 1);
  const fuzz::Answer& answer = answers.answers[0];

  json parsed = json::parse(body, nullptr, false);
  unsigned expected = 0;
  std::string expectedText;
  if (!fuzz::WithinDecodingLimits(body, 4 << 10) || !parsed.is_object()) {
    expected = 400, expectedText = "Invalid request\n";
  } else if (auto it = parsed.find("sessionId"); it != parsed.end() && !it->is_null() && !it->is_string()) {
    expected = 400, expectedText = "Invalid request\n";
  } else if (it == parsed.end() || it->is_null() || it->get<std::string>().empty()) {
    expected = 400, expectedText = "No sessionID\n";
  } else if (it->get<std::string>() == round.Session()) {
    expected = 200, expectedText = "{\"success\":true}\n";
  } else {
    expected = 401, expectedText = "Invalid session ID\n";
  }
  FUZZ_CHECK(answer.status == expected);
  FUZZ_CHECK(answer.body == expectedText);
  FUZZ_CHECK(round.Registrations().SessionIsValid(round.Session()) == (expected != 200));
  FUZZ_CHECK(round.Context().Count("close-connection") == (expected == 200 ? 1u : 0u));
  return 0;
}
