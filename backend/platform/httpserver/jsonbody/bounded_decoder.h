// Decoding JSON text straight into the record a request carries, while it is
// parsed: nothing is built for members nobody reads, nesting deeper than a
// limit stops the parse at once, and a decoder stops at the first count it
// refuses. The cost is the decoded values themselves, never a tree of the
// whole text.
//
// Members follow the receiver's rules: unknown ones are ignored, absent and
// null ones read as empty, one of another kind than expected makes the body
// malformed, and of a member given twice the last one counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/base/error.h"

namespace nivra::jsonbody {

// Not JSON, or not of the shape the decoder reads.
inline const Error ErrMalformed{"malformed JSON body"};
// Nested deeper, or with a token or a run of brackets and blanks longer,
// than the decoder allows.
inline const Error ErrBeyondLimits{"JSON body beyond the decoder's limits"};

// Deeper than any request of the protocol (three levels) with room for
// members a newer peer adds.
inline constexpr std::size_t kMaxDepth = 32;
// The parser keeps the text of its current token, and every bracket, comma
// and blank since the last string, number or literal began, in two buffers
// that double as they grow: the text is refused before it is parsed when
// such a stretch is longer than this. The longest legitimate one is a name
// or a title, far shorter.
inline constexpr std::size_t kMaxStretch = 64 << 10;

// The events of a parse, less everything below a value the decoder skips.
// A decoder derives from this, keeps track of where it is and stops the
// parse by returning false, after setting `failure_`.
class BoundedDecoder {
 public:
  using Json = nlohmann::json;

  virtual ~BoundedDecoder() = default;

  // Parses all of `text`; the parse's own failure is ErrMalformed.
  Status Parse(std::string_view text);

  // nlohmann's SAX events.
  bool null() { return Scalar(Value{}); }
  bool boolean(bool value) { return Scalar(Value{.kind = Value::kBoolean, .boolean = value}); }
  bool number_integer(Json::number_integer_t value) { return Scalar(Value{.kind = Value::kInteger, .integer = value}); }
  bool number_unsigned(Json::number_unsigned_t value);
  bool number_float(Json::number_float_t, const std::string&) { return Scalar(Value{.kind = Value::kFloat}); }
  bool string(std::string& value) { return Scalar(Value{.kind = Value::kString, .text = &value}); }
  bool binary(Json::binary_t&) { return Scalar(Value{.kind = Value::kOther}); }
  bool start_object(std::size_t) { return Open(true); }
  bool key(std::string& name);
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&);

 protected:
  // A value that is not an object or an array. Integers above the range of
  // int64 are kOther.
  struct Value {
    enum Kind { kNull, kBoolean, kInteger, kFloat, kString, kOther } kind = kNull;
    bool boolean = false;
    std::int64_t integer = 0;
    const std::string* text = nullptr;
  };

  // `depth` is that of the value: 0 for the body itself, 1 for its members.
  virtual bool OnValue(std::size_t depth, const Value& value) = 0;
  // An object or array opens at `depth`. Returning kSkip ignores it whole.
  enum class Opening { kEnter, kSkip, kStop };
  virtual Opening OnOpen(std::size_t depth, bool isObject) = 0;
  // The object or array entered at `depth` closes.
  virtual bool OnClose(std::size_t depth) = 0;
  // A member name inside the object entered at `depth - 1`.
  virtual bool OnKey(std::size_t depth, std::string& name) = 0;

  Error failure_ = ErrMalformed;

 private:
  bool Scalar(const Value& value);
  bool Open(bool isObject);
  bool Close();

  std::size_t depth_ = 0;
  // Depth of the container being skipped, while one is.
  std::size_t skipFrom_ = 0;
  bool skipping_ = false;
};

// What decoding `textSize` bytes with a decoder of this package may
// allocate at its peak, beyond the text itself: the parser's two buffers
// (each up to three times the longest stretch while it doubles), and the
// decoded values, which a decoder keeps within four times the text.
constexpr std::size_t DecodeCost(std::size_t textSize) {
  return 4 * textSize + 5 * (textSize < kMaxStretch ? textSize : kMaxStretch);
}

// The string members `names` of a JSON object, in that order; every other
// member is ignored.
Result<std::vector<std::string>> DecodeStringMembers(std::string_view text,
                                                     std::initializer_list<std::string_view> names);

}  // namespace nivra::jsonbody
