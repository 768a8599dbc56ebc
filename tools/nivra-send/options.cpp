/*
 * Turns the argument list into Options in two stages. Split sorts the arguments into text slots
 * and paths without judging the values; ParseArguments then builds a Receiver from either the QR
 * payload or the four separate options, and checks the address, the paths and the parallel count.
 * Both ways go through NormaliseFingerprint, so a fingerprint comes out in one form whichever way
 * it was given. The first fault ends the parse and travels up as a failed Result, with text made
 * by Usage.
 */
#include "tools/nivra-send/options.h"

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <limits>

namespace nivra::send {
namespace {

const Error ErrUsage{"usage error"};

// Returns the failure without a value type, so the same call serves functions with different
// Result types.
Unexpected Usage(std::string text) { return Fail(Error::Describe(ErrUsage, std::move(text))); }

// Only parses the text and looks nothing up: "::1" passes, while a host name such as
// "desktop.local" fails. With ec passed in, a bad address is reported there and not thrown.
bool IsIPAddress(const std::string& text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(text, ec);
  return !ec;
}

// Reads into 64 bits so that 65536 or -1 is still seen as a number and gets the range message
// instead of wrapping. A number too big even for that is reported as not a number.
Result<std::uint16_t> ParsePort(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "80a" yields 80 without an error;
  // comparing the end pointer is what refuses it.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return Usage("port is not a number: " + std::string(text));
  }
  if (value < 1 || value > std::numeric_limits<std::uint16_t>::max()) {
    return Usage("port out of range (1-65535): " + std::string(text));
  }
  return static_cast<std::uint16_t>(value);
}

// The options that take a value, and where each value goes.
struct RawArguments {
  // Unset means the option was not given, which differs from given but empty: "--pin=" sets pin to
  // an empty string.
  std::optional<std::string> qr, address, port, pin, fingerprint, title, parallel;
  bool json = false;
  bool help = false;
  std::vector<std::filesystem::path> paths;
};

Result<RawArguments> Split(std::span<const std::string_view> args) {
  RawArguments raw;
  // Points into raw, so one assignment below serves each option that takes a value; null means the
  // name is unknown.
  auto slot = [&](std::string_view name) -> std::optional<std::string>* {
    if (name == "--qr") return &raw.qr;
    if (name == "--address") return &raw.address;
    if (name == "--port") return &raw.port;
    if (name == "--pin") return &raw.pin;
    if (name == "--fingerprint") return &raw.fingerprint;
    if (name == "--title") return &raw.title;
    if (name == "--parallel") return &raw.parallel;
    return nullptr;
  };
  bool onlyPaths = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" counts as a path, and after "--" so does anything, even text that looks like an
    // option.
    if (onlyPaths || arg == "-" || !arg.starts_with("-")) {
      raw.paths.emplace_back(std::string(arg));
      continue;
    }
    if (arg == "--") {
      onlyPaths = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      raw.help = true;
      continue;
    }
    if (arg == "--json") {
      raw.json = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Splits at the first "=", so a value may contain more of them: "--title=a=b" gives the title
    // "a=b". "--json=1" did not match the flag above and ends up refused as an unknown option.
    if (auto equals = arg.find('='); equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    auto* target = slot(name);
    if (target == nullptr) return Usage("unknown option: " + std::string(name));
    // The next argument is taken as the value whatever it looks like: "--title --json" sets the
    // title to "--json". Advancing i keeps it from being read again as an argument.
    if (!value) {
      if (i + 1 == args.size()) return Usage("missing value for " + std::string(name));
      value = args[++i];
    }
    // Tests whether the slot is set, not whether it holds text, so a repeat is refused even after
    // an empty first value.
    if (*target) return Usage(std::string(name) + " given twice");
    *target = std::string(*value);
  }
  return raw;
}

// The unsigned target makes from_chars refuse a minus sign, so "-1" fails as malformed and cannot
// wrap to a huge count.
Result<std::size_t> ParseParallel(std::string_view text) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 1 || value > kMaxParallel) {
    return Usage("--parallel takes a number from 1 to " + std::to_string(kMaxParallel) + ": " + std::string(text));
  }
  return value;
}

// Needs raw.qr to be set. The address is passed on as it stands; ParseArguments checks it, whether
// it came from the payload or from --address.
Result<Receiver> ReceiverFromQR(const RawArguments& raw) {
  if (raw.port || raw.pin || raw.fingerprint) {
    return Usage("--qr already holds the port, PIN and fingerprint; do not combine it with --port, --pin or --fingerprint");
  }
  auto payload = ParseQRPayload(*raw.qr);
  if (!payload) return Fail(payload.error());
  Receiver receiver{.address = {}, .port = payload->port, .pin = payload->pin, .fingerprint = payload->fingerprint};
  // Any address that reaches the receiver will do: the certificate, not the
  // address, is what proves who answers. On the desktop itself that is
  // often the loopback address, which the QR code never lists.
  if (raw.address) {
    receiver.address = *raw.address;
  } else if (!payload->addresses.empty()) {
    receiver.address = payload->addresses.front();
  } else {
    return Usage("the QR payload lists no address; give one with --address");
  }
  return receiver;
}

Result<Receiver> ReceiverFromOptions(const RawArguments& raw) {
  // The pairs hold pointers to the optionals, so the test below asks whether an option was given,
  // in this order, and names the first one missing. An empty value gets past it, which is why the
  // PIN is tested again further down.
  for (auto [value, name] : {std::pair{&raw.address, "--address"}, std::pair{&raw.port, "--port"},
                             std::pair{&raw.pin, "--pin"}, std::pair{&raw.fingerprint, "--fingerprint"}}) {
    if (!*value) return Usage(std::string("missing ") + name + " (or give --qr)");
  }
  auto port = ParsePort(*raw.port);
  if (!port) return Fail(port.error());
  auto fingerprint = NormaliseFingerprint(*raw.fingerprint);
  if (!fingerprint) return Fail(fingerprint.error());
  if (raw.pin->empty()) return Usage("the PIN is empty");
  return Receiver{.address = *raw.address, .port = *port, .pin = *raw.pin, .fingerprint = *fingerprint};
}

}  // namespace

Result<std::string> NormaliseFingerprint(std::string_view text) {
  std::string hex;
  hex.reserve(64);
  // One colon anywhere switches to the paired form, where indexes 2, 5, 8 and so on must be colons
  // and the rest digits. A colon in any other place then fails the digit test.
  const bool paired = text.find(':') != std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (paired && i % 3 == 2) {
      if (c != ':') return Usage("the fingerprint is not 64 hexadecimal digits");
      continue;
    }
    // The cast matters: isxdigit and tolower are undefined for a negative char, which a non-ASCII
    // byte can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return Usage("the fingerprint is not 64 hexadecimal digits");
    hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // 32 pairs with 31 colons between them make 95 characters. The digit count alone would let a
  // trailing colon through: at index 95 it sits where a colon is expected, and hex still holds 64
  // digits.
  if (hex.size() != 64 || (paired && text.size() != 95)) {
    return Usage("the fingerprint is not 64 hexadecimal digits");
  }
  return hex;
}

Result<QRPayload> ParseQRPayload(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which the next line turns into a
  // usage error.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return Usage("the QR payload is not a JSON object");

  QRPayload payload;
  auto addresses = json.find("ip_address");
  if (addresses == json.end() || !addresses->is_array()) {
    return Usage("the QR payload has no \"ip_address\" list");
  }
  // An empty list passes, since --address can still supply one. Entries are only checked to be
  // text here.
  for (const auto& address : *addresses) {
    if (!address.is_string()) return Usage("the QR payload's \"ip_address\" holds something other than text");
    payload.addresses.push_back(address.get<std::string>());
  }

  auto port = json.find("port");
  if (port == json.end() || !port->is_number_integer()) return Usage("the QR payload has no whole-number \"port\"");
  // The parser keeps every non-negative number unsigned, so a negative port
  // fails the first test.
  if (!port->is_number_unsigned() || port->get<std::uint64_t>() < 1 ||
      port->get<std::uint64_t>() > std::numeric_limits<std::uint16_t>::max()) {
    return Usage("the QR payload's port is out of range (1-65535): " + port->dump());
  }
  // Narrowed only after the range test; 65536 would otherwise become 0.
  payload.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());

  auto hash = json.find("certificate_hash");
  if (hash == json.end() || !hash->is_string()) return Usage("the QR payload has no \"certificate_hash\" text");
  auto fingerprint = NormaliseFingerprint(hash->get<std::string>());
  if (!fingerprint) return Fail(fingerprint.error());
  payload.fingerprint = *fingerprint;

  auto pin = json.find("pin");
  // The order counts: get<std::string> throws on a value of another type, so the type is tested
  // first.
  if (pin == json.end() || !pin->is_string() || pin->get<std::string>().empty()) {
    return Usage("the QR payload has no \"pin\" text");
  }
  payload.pin = pin->get<std::string>();
  return payload;
}

Result<Options> ParseArguments(std::span<const std::string_view> args) {
  auto raw = Split(args);
  if (!raw) return Fail(raw.error());
  Options options;
  // Help wins over missing options and files, but not over an error from Split: "--help --verbose"
  // is still refused.
  if (raw->help) {
    options.help = true;
    return options;
  }
  auto receiver = raw->qr ? ReceiverFromQR(*raw) : ReceiverFromOptions(*raw);
  if (!receiver) return Fail(receiver.error());
  // Both ways of naming the receiver meet here, so an address from the payload is held to the same
  // rule as one from --address.
  if (!IsIPAddress(receiver->address)) return Usage("not an IP address: " + receiver->address);
  if (raw->paths.empty()) return Usage("no FILE to send");

  options.receiver = std::move(*receiver);
  options.title = raw->title;
  options.paths = std::move(raw->paths);
  options.json = raw->json;
  // Without --parallel, the default set in Options stays.
  if (raw->parallel) {
    auto parallel = ParseParallel(*raw->parallel);
    if (!parallel) return Fail(parallel.error());
    options.parallel = *parallel;
  }
  return options;
}

// The view refers to a string literal and stays valid for the whole run. The limits 16 and 6 are
// written out in the text, so a change to kMaxParallel or kDefaultParallel has to be repeated
// here.
std::string_view UsageText() {
  return R"(Usage:
  nivra-send --qr QR-JSON [--address IP] [--title TITLE] [--parallel N] [--json] FILE...
  nivra-send --address IP --port N --pin PIN --fingerprint HEX [--title TITLE] [--parallel N] [--json] FILE...

Sends files to a Nivra desktop that is receiving on the local network.

  --qr QR-JSON       the text of the desktop's QR code, for example
                     '{"ip_address":["192.168.1.20"],"port":53320,"certificate_hash":"...","pin":"123456"}'
  --address IP       the address to connect to (default: the first one in the QR code)
  --port N           the port the desktop shows
  --pin PIN          the PIN the desktop shows
  --fingerprint HEX  the SHA-256 fingerprint of the desktop's certificate (64 hex digits)
  --title TITLE      the name of the batch, and of its folder on the desktop
                     (default: the first file's name)
  --parallel N       upload up to N files at once, each on a connection of its
                     own (1 to 16, default 6); the results keep the batch order
  --json             print one JSON result on standard output at the end
  --help             show this text

A FILE that is a directory sends every regular file inside it, recursively,
in sorted order.

Exit status: 0 every file stored; 1 some file not stored (or interrupted);
2 usage error; 3 connection, TLS or fingerprint failure; 4 registration or
batch refused by the desktop.
)";
}

}  // namespace nivra::send
