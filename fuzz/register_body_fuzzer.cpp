// The register request's body on arbitrary bytes, through the request loop
// and the registration handler the server runs. Nobody decides, so a body
// that holds the round's PIN and a nonce waits out a decision time of zero
// (408) and is announced once to the page; one with another PIN is refused
// at once (401) and only told as a wrong PIN; every other body, and one
// beyond 4 KiB or nested too deeply, is refused as malformed (400) without
// being announced. No body ever registers a session.
#include <optional>

#include "fuzz/receiver.h"

namespace {

using namespace nivra;
using nlohmann::json;

// Whether the body is an object whose "pin" and "nonce" are non-empty
// strings (absent and null count as empty; other kinds are malformed),
// within the size and nesting a register body is read with.
// The PIN of a well-formed body; nullopt for any other.
std::optional<std::string> WellFormedPin(std::string_view body) {
  if (!fuzz::WithinDecodingLimits(body, 4 << 10)) return std::nullopt;
  json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  for (const char* key : {"pin", "nonce"}) {
    auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  }
  return parsed["pin"].get<std::string>();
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
  auto pin = WellFormedPin(body);
  if (pin && *pin == fuzz::kPin) {
    FUZZ_CHECK(answer.status == 408);
    FUZZ_CHECK(round.Context().Count("register-request-received") == 1);
  } else if (pin) {
    FUZZ_CHECK(answer.status == 401);
    FUZZ_CHECK(round.Context().Count("register-request-received") == 0);
    FUZZ_CHECK(round.Context().Count("pin-wrong") == 1);
  } else {
    FUZZ_CHECK(answer.status == 400);
    FUZZ_CHECK(round.Context().Count("register-request-received") == 0);
  }
  return 0;
}
