// The register request's body on arbitrary bytes, through the request loop
// and the registration handler the server runs. Nobody decides, so a body
// that holds a PIN and a nonce waits out a decision time of zero (408) and is
// announced once to the page; every other body, and one beyond 4 KiB or
// nested too deeply, is refused as malformed (400) without being announced. No body ever registers a session.
#include "fuzz/receiver.h"

namespace {

using namespace nivra;
using nlohmann::json;

// Whether the body is an object whose "pin" and "nonce" are non-empty
// strings (absent and null count as empty; other kinds are malformed),
// within the size and nesting a register body is read with.
bool WellFormed(std::string_view body) {
  if (!fuzz::WithinDecodingLimits(body, 4 << 10)) return false;
  json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) return false;
  for (const char* key : {"pin", "nonce"}) {
    auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_string() || it->get<std::string>().empty()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body = fuzz::AsText(data, size);
  fuzz::Round round({});
  std::string written = platform::http::ServePlainConnection(
      fuzz::Request("POST", "/api/v1/register", body), "192.0.2.1:40000",
      [&](platform::http::Request& request) { return round.RegistrationHandler().HandleRegister(request); });
  fuzz::Echo(written);
  fuzz::Answers answers = fuzz::ParseAnswers(written);
  FUZZ_CHECK(answers.complete);
  FUZZ_CHECK(answers.answers.size() == 1);
  const fuzz::Answer& answer = answers.answers[0];
  if (WellFormed(body)) {
    FUZZ_CHECK(answer.status == 408);
    FUZZ_CHECK(round.Context().Count("register-request-received") == 1);
  } else {
    FUZZ_CHECK(answer.status == 400);
    FUZZ_CHECK(round.Context().Count("register-request-received") == 0);
  }
  return 0;
}
