#include "backend/platform/bridge/page_call.h"

#include <cstdint>
#include <utility>

#include "backend/base/hex.h"
#include "backend/base/secure_memory.h"
#include "backend/base/utf8.h"

namespace nivra::platform::bridge {
namespace {

using nlohmann::json;

// Deeper than any call the page makes; bounds the reader's recursion.
constexpr int kMaxDepth = 64;

// A strict JSON reader (RFC 8259) that decodes each string straight into the
// one buffer the value keeps, reserved once, so no partial copy of a string
// is ever freed. nlohmann's parser, by contrast, collects every token in
// scratch buffers that grow and are freed unwiped. Numbers hold nothing
// secret and are left to nlohmann, so they come out exactly as its own
// parse gives them (unsigned, signed or floating).
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Text after the value other than space fails the parse, so `{} x` gives nullopt.
  std::optional<json> Document() {
    auto value = Value(0);
    SkipSpace();
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  std::optional<json> Value(int depth) {
    // The outermost value has depth 0, so 65 nested arrays still parse and a 66th fails.
    if (depth > kMaxDepth) return std::nullopt;
    SkipSpace();
    if (pos_ >= text_.size()) return std::nullopt;
    switch (text_[pos_]) {
      case '{':
        return Object(depth);
      case '[':
        return Array(depth);
      case '"': {
        // The string is decoded inside the json value itself, so returning it hands over the same
        // storage and needs no second copy; on failure the part already decoded is wiped.
        json value(json::value_t::string);
        if (!String(value.get_ref<std::string&>())) {
          WipeStrings(value);
          return std::nullopt;
        }
        return value;
      }
      case 't':
        return Literal("true", json(true));
      case 'f':
        return Literal("false", json(false));
      case 'n':
        return Literal("null", json(nullptr));
      default:
        return Number();
    }
  }

  std::optional<json> Object(int depth) {
    ++pos_;
    json object = json::object();
    SkipSpace();
    if (Take('}')) return object;
    for (;;) {
      SkipSpace();
      std::string key;
      if (pos_ >= text_.size() || text_[pos_] != '"' || !String(key)) return Abandon(object);
      SkipSpace();
      if (!Take(':')) return Abandon(object);
      auto value = Value(depth + 1);
      if (!value) return Abandon(object);
      // As nlohmann does, a repeated key keeps the last value.
      json& slot = object[std::move(key)];
      // For a new key the slot is null and this does nothing; for a repeated one it clears the old
      // value before the assignment frees it.
      WipeStrings(slot);
      slot = std::move(*value);
      SkipSpace();
      if (Take('}')) return object;
      if (!Take(',')) return Abandon(object);
    }
  }

  std::optional<json> Array(int depth) {
    ++pos_;
    json array = json::array();
    SkipSpace();
    if (Take(']')) return array;
    for (;;) {
      auto value = Value(depth + 1);
      if (!value) return Abandon(array);
      array.push_back(std::move(*value));
      SkipSpace();
      if (Take(']')) return array;
      if (!Take(',')) return Abandon(array);
    }
  }

  static std::optional<json> Abandon(json& partial) {
    WipeStrings(partial);
    return std::nullopt;
  }

  // Decodes the string at pos_ into `out`, whose one allocation is reserved
  // to the raw length (never shorter than the decoded one).
  bool String(std::string& out) {
    const std::size_t start = ++pos_;
    // Looks for the closing quote first, stepping two bytes over an escape so that the quote in
    // `a\"b` is not taken for it. A backslash as the last byte carries `end` past the text, which
    // the check below refuses.
    std::size_t end = start;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    if (end >= text_.size()) return false;
    out.reserve(end - start);
    while (pos_ < end) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!Escape(out)) return false;
      } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
      } else if (!Utf8Sequence(out)) {
        return false;
      }
    }
    ++pos_;  // the closing quote
    return true;
  }

  bool Escape(std::string& out) {
    ++pos_;
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        return UnicodeEscape(out);
      default:
        return false;
    }
  }

  bool UnicodeEscape(std::string& out) {
    auto unit = Hex4();
    if (!unit) return false;
    std::uint32_t code = *unit;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return false;
      pos_ += 2;
      auto low = Hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    AppendUtf8(out, code);
    return true;
  }

  std::optional<std::uint32_t> Hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigitValue(text_[pos_++]);
      if (digit < 0) return std::nullopt;
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // One well-formed UTF-8 sequence (no overlong forms, no surrogates,
  // nothing above U+10FFFF), copied as it is.
  bool Utf8Sequence(std::string& out) {
    const auto lead = static_cast<unsigned char>(text_[pos_]);
    int length = 0;
    // The narrowed ranges below set the limits: E0 A0 starts at U+0800, ED 9F ends at U+D7FF, F0
    // 90 starts at U+10000 and F4 8F ends at U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 could only lead overlong forms of ASCII, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (pos_ + length > text_.size()) return false;
    for (int i = 1; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text_[pos_ + i]);
      if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return false;
    }
    out.append(text_.data() + pos_, static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    return true;
  }

  // Collects the longest run of number characters and lets nlohmann judge it, so `1-2` is taken
  // whole and refused. An empty run means no value starts here.
  std::optional<json> Number() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && (std::string_view("+-.eE0123456789").find(text_[pos_]) != std::string_view::npos)) {
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    json number = json::parse(text_.substr(start, pos_ - start), nullptr, false);
    if (number.is_discarded() || !number.is_number()) return std::nullopt;
    return number;
  }

  // Only the word is matched; in `truex` the caller finds the `x` where a comma, bracket or the
  // end should be.
  std::optional<json> Literal(std::string_view word, json value) {
    if (text_.substr(pos_, word.size()) != word) return std::nullopt;
    pos_ += word.size();
    return value;
  }

  void SkipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<PageCall> PageCall::Parse(std::string_view text) {
  auto document = Reader(text).Document();
  if (!document) return std::nullopt;
  json& call = *document;
  if (!call.is_object() || !call.contains("method") || !call["method"].is_string()) {
    WipeStrings(call);
    return std::nullopt;
  }
  PageCall parsed;
  parsed.method_ = call["method"].get<std::string>();
  // Missing arguments become an empty array. A moved-from json is null, so the wipe below leaves
  // what `parsed` now holds untouched.
  parsed.args_ = call.contains("args") ? std::move(call["args"]) : json::array();
  // Kept apart from the id's value, because an id of null is still an id.
  parsed.hasId_ = call.contains("id");
  if (parsed.hasId_) parsed.id_ = std::move(call["id"]);
  // Whatever else the object held is wiped before it is freed.
  WipeStrings(call);
  return parsed;
}

PageCall::~PageCall() {
  WipeStrings(args_);
  WipeStrings(id_);
}

// Recurses through arrays and objects; numbers, booleans and null are left alone.
void WipeStrings(json& value) noexcept {
  switch (value.type()) {
    case json::value_t::string: {
      auto& text = value.get_ref<std::string&>();
      // Capacity, not size: bytes beyond the current length may hold earlier text. The length
      // itself is unchanged.
      SecureZeroMemory(text.data(), text.capacity());
      break;
    }
    case json::value_t::array:
    case json::value_t::object:
      for (auto& element : value) WipeStrings(element);
      break;
    default:
      break;
  }
}

}  // namespace nivra::platform::bridge
