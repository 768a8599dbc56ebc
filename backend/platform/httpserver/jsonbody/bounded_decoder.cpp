/*
 * Scans the text for over-long stretches, then runs nlohmann's SAX parser over it and turns its
 * events into a few hooks with a depth. Open and Close keep that depth and swallow all events
 * below a skipped container, so a derived decoder sees just what it entered. A hook that returns
 * false ends the parse, and Parse reports whatever failure_ holds then. StringMembers builds on
 * this to fill one string per requested name, and DecodeStringMembers runs it once and takes the
 * result.
 */
#include "backend/platform/httpserver/jsonbody/bounded_decoder.h"

#include <limits>

namespace nivra::jsonbody {

namespace {

// Whether every stretch of `text` from the start of a string, number or
// literal (where the parser empties its buffers) to the start of the next
// one is at most `limit` bytes long.
bool StretchesWithin(std::string_view text, std::size_t limit) {
  std::size_t start = 0;
  bool inString = false;
  bool escaped = false;
  bool inWord = false;  // a number or a literal
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      inWord = false;
      // The closing quote does not move `start`, so blanks and brackets after a string count
      // towards the same stretch.
      start = i;
    } else {
      bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' ||
                  (c >= 'A' && c <= 'Z');
      if (word && !inWord) start = i;
      inWord = word;
    }
    // The byte at i is included: with a limit of 4, a stretch starting at 0 passes at i = 3 and
    // fails at i = 4.
    if (i - start >= limit) return false;
  }
  return true;
}

}  // namespace

Status BoundedDecoder::Parse(std::string_view text) {
  if (!StretchesWithin(text, kMaxStretch)) return Fail(ErrBeyondLimits);
  // Set before the parse so that a hook may return false without naming a reason and still be
  // reported as malformed.
  failure_ = ErrMalformed;
  depth_ = 0;
  skipping_ = false;
  if (!Json::sax_parse(text.begin(), text.end(), this)) return Fail(failure_);
  return Ok();
}

bool BoundedDecoder::number_unsigned(Json::number_unsigned_t value) {
  // 9223372036854775807 still becomes kInteger; one more would not fit the cast and becomes
  // kOther.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Scalar(Value{.kind = Value::kOther});
  }
  return Scalar(Value{.kind = Value::kInteger, .integer = static_cast<std::int64_t>(value)});
}

bool BoundedDecoder::key(std::string& name) {
  if (skipping_) return true;
  return OnKey(depth_, name);
}

bool BoundedDecoder::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
  failure_ = ErrMalformed;
  return false;
}

bool BoundedDecoder::Scalar(const Value& value) {
  if (skipping_) return true;
  return OnValue(depth_, value);
}

bool BoundedDecoder::Open(bool isObject) {
  // Checked even while skipping, so an ignored member cannot nest without bound either. With 32
  // containers open, the 33rd is refused.
  if (depth_ >= kMaxDepth) {
    failure_ = ErrBeyondLimits;
    return false;
  }
  if (!skipping_) {
    switch (OnOpen(depth_, isObject)) {
      case Opening::kEnter:
        break;
      case Opening::kSkip:
        skipping_ = true;
        skipFrom_ = depth_;
        break;
      case Opening::kStop:
        return false;
    }
  }
  ++depth_;
  return true;
}

bool BoundedDecoder::Close() {
  // Decremented first, so that the depth matches the one Open saw. In {"x":[[]]} the outer array
  // sets skipFrom_ to 1, the inner one closes at 2 and the outer at 1, which ends the skip without
  // an OnClose.
  --depth_;
  if (skipping_) {
    if (depth_ == skipFrom_) skipping_ = false;
    return true;
  }
  return OnClose(depth_);
}

namespace {

// A flat object of strings: register, close-connection.
class StringMembers final : public BoundedDecoder {
 public:
  explicit StringMembers(std::initializer_list<std::string_view> names)
      : names_(names), values_(names.size()), wrongKind_(names.size(), false) {}

  // Moves the values out, so it is to be called once, after a successful Parse.
  Result<std::vector<std::string>> Take() {
    for (bool wrong : wrongKind_) {
      if (wrong) return Fail(ErrMalformed);
    }
    return std::move(values_);
  }

 protected:
  bool OnValue(std::size_t depth, const Value& value) override {
    if (depth == 0) return false;  // not an object
    if (depth > 1 || current_ == kNone) return true;
    // Assigned rather than accumulated, so the last duplicate decides: 5 then "2" is accepted, "2"
    // then 5 is malformed.
    wrongKind_[current_] = value.kind != Value::kNull && value.kind != Value::kString;
    if (value.kind == Value::kString) {
      values_[current_].assign(*value.text);
    } else {
      values_[current_].clear();
    }
    return true;
  }

  Opening OnOpen(std::size_t depth, bool isObject) override {
    if (depth == 0) return isObject ? Opening::kEnter : Opening::kStop;
    if (current_ != kNone) wrongKind_[current_] = true;
    return Opening::kSkip;
  }

  bool OnClose(std::size_t) override { return true; }

  bool OnKey(std::size_t, std::string& name) override {
    current_ = kNone;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) current_ = i;
    }
    return true;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::string_view> names_;
  std::vector<std::string> values_;
  std::vector<bool> wrongKind_;
  std::size_t current_ = kNone;
};

}  // namespace

Result<std::vector<std::string>> DecodeStringMembers(std::string_view text,
                                                     std::initializer_list<std::string_view> names) {
  StringMembers decoder(names);
  if (auto parsed = decoder.Parse(text); !parsed) return Fail(parsed.error());
  return decoder.Take();
}

}  // namespace nivra::jsonbody
