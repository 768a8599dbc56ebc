/*
 * Builds the texts a sender puts on the wire and checks the ones it gets back. A run's data passes
 * through in order: the session identifier from ParseSessionId goes into PrepareBody, and the
 * transmissions from ParseTransmissions go, file by file, into UploadTarget. The parsers never
 * throw on malformed input; they turn it into ErrBadAnswer with a detail. The functions share no
 * state, so they can be called in any order.
 */
#include "tools/nivra-send/protocol.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

#include "backend/platform/random/random.h"

namespace nivra::send {
namespace {

Error BadAnswer(std::string detail) { return Error::Describe(ErrBadAnswer, ErrBadAnswer.Text() + ": " + detail); }

}  // namespace

Result<std::string> NewNonce() {
  std::array<std::uint8_t, 32> bytes{};
  if (auto drawn = platform::FillRandom(bytes); !drawn) return Fail(drawn.error());
  // Base64 makes 4 characters of each group of 3 bytes, the last group padded: 4 * ((32 + 2) / 3)
  // = 44. The extra byte holds the NUL that EVP_EncodeBlock appends and does not count in
  // `length`.
  std::array<unsigned char, 4 * ((bytes.size() + 2) / 3) + 1> text{};
  const int length = EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

std::string QueryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(value.size());
  // Unsigned, so that a byte above 0x7f still shifts to an index from 0 to 15: 0xC3 becomes "%C3",
  // where a negative char would index outside `kHex`.
  for (unsigned char c : value) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      escaped.push_back(static_cast<char>(c));
    } else {
      escaped.push_back('%');
      escaped.push_back(kHex[c >> 4]);
      escaped.push_back(kHex[c & 0x0f]);
    }
  }
  return escaped;
}

nlohmann::json RegisterBody(std::string_view pin, std::string_view nonce) {
  return {{"pin", pin}, {"nonce", nonce}};
}

nlohmann::json PrepareBody(std::string_view title, std::string_view sessionId, std::string_view nonce,
                           std::span<const OutgoingFile> files) {
  // Starts as an array explicitly, because a default json value is null and would stay null for an
  // empty batch.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& file : files) {
    list.push_back({{"id", file.id},
                    {"fileName", file.name},
                    {"size", file.size},
                    {"fileType", file.fileType},
                    {"sha256", file.sha256}});
  }
  return {{"title", title}, {"sessionId", sessionId}, {"nonce", nonce}, {"files", std::move(list)}};
}

// The double braces matter: the outer list holds one pair that begins with a string, which the
// library turns into an object rather than an array.
nlohmann::json CloseBody(std::string_view sessionId) { return {{"sessionId", sessionId}}; }

std::string UploadTarget(std::string_view sessionId, std::string_view transmissionId, std::string_view fileId,
                         std::string_view nonce) {
  std::string target(kUploadPath);
  // Each value is escaped on its own, since a raw "&" or "=" in an identifier would split the
  // query, and a raw "+" in a nonce may be read as a space.
  target += "?sessionId=" + QueryEscape(sessionId);
  target += "&transmissionId=" + QueryEscape(transmissionId);
  target += "&fileId=" + QueryEscape(fileId);
  target += "&nonce=" + QueryEscape(nonce);
  return target;
}

Result<std::string> ParseSessionId(std::string_view body) {
  // With exceptions off, text that is not JSON yields a discarded value. It is no object either,
  // so both cases end in the same refusal.
  auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return Fail(BadAnswer("register did not answer a JSON object"));
  auto id = json.find("sessionId");
  // The order counts: `get` would throw on a number, so the type is tested before the text is
  // read.
  if (id == json.end() || !id->is_string() || id->get<std::string>().empty()) {
    return Fail(BadAnswer("register answered no session identifier"));
  }
  return id->get<std::string>();
}

Result<std::map<std::string, std::string>> ParseTransmissions(std::string_view body,
                                                              std::span<const OutgoingFile> files) {
  auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("files") || !json["files"].is_array()) {
    return Fail(BadAnswer("prepare-upload did not answer a list of files"));
  }
  std::map<std::string, std::string> transmissions;
  for (const auto& entry : json["files"]) {
    // Each key is looked up with `contains` first, because operator[] on a const object requires
    // the key to exist.
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() ||
        !entry.contains("transmissionId") || !entry["transmissionId"].is_string()) {
      return Fail(BadAnswer("prepare-upload answered a malformed file entry"));
    }
    // If an identifier occurs twice, the last entry wins. Entries for files that were not
    // announced stay in the map.
    transmissions[entry["id"].get<std::string>()] = entry["transmissionId"].get<std::string>();
  }
  // Goes by the announced files, so the answer may list them in any order. An empty transmission
  // counts as a missing one.
  for (const auto& file : files) {
    auto found = transmissions.find(file.id);
    if (found == transmissions.end() || found->second.empty()) {
      return Fail(BadAnswer("prepare-upload gave no transmission for " + file.name));
    }
  }
  return transmissions;
}

}  // namespace nivra::send
