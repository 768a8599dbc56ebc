// The upload's query parameters on arbitrary bytes: the query is decoded as
// the server decodes it and checked as the upload handler checks it.
//  - As a raw query, the decoding agrees with a decoder written
//    independently here, and with what a request carrying that query sees
//    through the request loop.
//  - Split at line feeds into four values, percent-encoded here and put in
//    a query, the values come back exactly, and the check passes exactly
//    when the three identifiers are present.
#include <array>

#include "backend/core/modules/transfer/transferutils/upload_request.h"
#include "backend/platform/httpserver/https_server.h"
#include "fuzz/support.h"

namespace {

using namespace nivra;

constexpr std::array<std::string_view, 4> kKeys{"sessionId", "transmissionId", "fileId", "nonce"};

int Hex(char c) {
  static constexpr std::string_view digits = "0123456789abcdef";
  char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  std::size_t at = digits.find(lower);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string Decode(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && text.size() - i >= 3 && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) << 4 | Hex(text[i + 2]));
      i += 3;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
      ++i;
    }
  }
  return out;
}

// The first pair whose decoded key is `key`, split at its first '='.
std::string Lookup(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      std::string_view name = eq == std::string_view::npos ? pair : pair.substr(0, eq);
      if (Decode(name) == key) return eq == std::string_view::npos ? "" : Decode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return "";
}

// Every byte outside the unreserved set as %XX, and spaces as '+' on odd
// positions, %20 on even ones, so that both spellings occur.
std::string Encode(std::string_view value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ' && i % 2 == 1) {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Bytes a request target may hold as they are.
bool TargetSafe(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  }
  return true;
}

void CheckRaw(std::string_view query) {
  for (std::string_view key : kKeys) FUZZ_CHECK(platform::http::QueryValue(query, key) == Lookup(query, key));
  if (!TargetSafe(query)) return;
  bool served = false;
  platform::http::ServePlainConnection(
      fuzz::Request("PUT", "/api/v1/upload?" + std::string(query), ""), "192.0.2.1:40000",
      [&](platform::http::Request& request) {
        served = true;
        FUZZ_CHECK(request.Path() == "/api/v1/upload");
        for (std::string_view key : kKeys) FUZZ_CHECK(request.Query(key) == Lookup(query, key));
        return platform::http::Response::Empty(204);
      });
  FUZZ_CHECK(served);
}

void CheckRoundTrip(std::string_view input) {
  std::array<std::string, 4> values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::size_t end = input.find('\n');
    values[i] = std::string(input.substr(0, end));
    if (end == std::string_view::npos) {
      input = {};
    } else {
      input.remove_prefix(end + 1);
    }
  }
  std::string query = "unrelated=" + Encode(std::string(input));
  for (std::size_t i = 0; i < kKeys.size(); ++i) query += "&" + std::string(kKeys[i]) + "=" + Encode(values[i]);
  transferutils::UploadRequest upload{platform::http::QueryValue(query, kKeys[0]),
                                      platform::http::QueryValue(query, kKeys[1]),
                                      platform::http::QueryValue(query, kKeys[2]),
                                      platform::http::QueryValue(query, kKeys[3])};
  FUZZ_CHECK(upload.SessionID == values[0]);
  FUZZ_CHECK(upload.TransmissionID == values[1]);
  FUZZ_CHECK(upload.FileID == values[2]);
  FUZZ_CHECK(upload.Nonce == values[3]);
  bool complete = !values[0].empty() && !values[1].empty() && !values[2].empty();
  FUZZ_CHECK(transferutils::ValidateUploadRequest(upload).has_value() == complete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  CheckRaw(input);
  CheckRoundTrip(input);
  return 0;
}
