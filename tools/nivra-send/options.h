// The command line of nivra-send: where the receiver is, how to prove it is
// the right one, and what to send. Parsing never touches the network or the
// files; a refusal carries the message that is shown above the usage text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/base/error.h"

namespace nivra::send {

// Everything the desktop shows in its QR code.
struct QRPayload {
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
  std::string fingerprint;  // 64 lower-case hexadecimal digits
  std::string pin;
};

// Measured on 2,000 files of 64 KiB, interleaved over sittings: 4 at once
// gave 0.44 to 0.63 of the disk's two-syncs-per-file limit, 6 gave 0.52 to
// 0.68, 8 gave 0.58 to 0.86. The receiver works on 8 requests of one address
// at once; 6 keeps two of them for the batch's other requests.
inline constexpr std::size_t kDefaultParallel = 6;
// The receiver runs a few requests of one address at once and queues the
// rest; more lanes than this would only wait there.
inline constexpr std::size_t kMaxParallel = 16;

// The receiver to talk to and the secrets that go with it.
struct Receiver {
  std::string address;  // an IPv4 or IPv6 literal
  std::uint16_t port = 0;
  std::string pin;
  std::string fingerprint;  // 64 lower-case hexadecimal digits
};

struct Options {
  bool help = false;
  Receiver receiver;
  std::optional<std::string> title;
  std::vector<std::filesystem::path> paths;
  bool json = false;
  // Uploads under way at once, each on a connection of its own.
  std::size_t parallel = kDefaultParallel;
};

// The compact JSON object {"ip_address":[...],"port":N,"certificate_hash":"...","pin":"..."}.
// Unknown keys are ignored; anything missing, mistyped or out of range fails.
Result<QRPayload> ParseQRPayload(std::string_view text);

// Accepts 64 hexadecimal digits in either case, optionally in colon-separated
// pairs as certificate viewers print them; returns them lower-case.
Result<std::string> NormaliseFingerprint(std::string_view text);

// The arguments after the program name. A failure's text says what is wrong.
Result<Options> ParseArguments(std::span<const std::string_view> args);

std::string_view UsageText();

}  // namespace nivra::send
