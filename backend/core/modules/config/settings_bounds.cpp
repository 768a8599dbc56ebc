#include "backend/core/modules/config/settings_bounds.h"

#include <algorithm>
#include <vector>

namespace nivra::config {
namespace {

// Where the scan is: in the document's structure, or inside something whose
// characters are only text.
enum class Mode { kStructure, kComment, kBasicString, kLiteralString, kMultiLineBasic, kMultiLineLiteral };

enum class Container { kHeader, kArray, kInlineTable };

// An open bracket, with the levels to return to when it closes.
struct Frame {
  Container kind;
  std::size_t base;
  std::size_t level;
};

std::size_t RunLength(std::string_view text, std::size_t at, char c) {
  std::size_t end = at;
  while (end < text.size() && text[end] == c) ++end;
  return end - at;
}

class NestingScan {
 public:
  explicit NestingScan(std::size_t stopAbove) : stopAbove_(stopAbove) {}

  std::size_t Measure(std::string_view text) {
    for (std::size_t i = 0; i < text.size() && deepest_ <= stopAbove_; ++i) {
      switch (mode_) {
        case Mode::kStructure:
          i = Structure(text, i);
          break;
        case Mode::kComment:
          if (text[i] == '\n') EndLine();
          break;
        case Mode::kBasicString:
          // A backslash escapes the next character. A string that runs into
          // a line end is an error for the parser, which stops there.
          if (text[i] == '\\') {
            ++i;
          } else if (text[i] == '"') {
            mode_ = Mode::kStructure;
          } else if (text[i] == '\n') {
            EndLine();
          }
          break;
        case Mode::kLiteralString:
          if (text[i] == '\'') {
            mode_ = Mode::kStructure;
          } else if (text[i] == '\n') {
            EndLine();
          }
          break;
        case Mode::kMultiLineBasic:
          if (text[i] == '\\') {
            ++i;
          } else if (text[i] == '"') {
            i = CloseMultiLine(text, i, '"');
          }
          break;
        case Mode::kMultiLineLiteral:
          if (text[i] == '\'') i = CloseMultiLine(text, i, '\'');
          break;
      }
    }
    return deepest_;
  }

 private:
  // Handles the character at `i` of the structure; returns the index of the
  // last character it consumed.
  std::size_t Structure(std::string_view text, std::size_t i) {
    const char c = text[i];
    switch (c) {
      case '\n':
        EndLine();
        return i;
      case '#':
        mode_ = Mode::kComment;
        return i;
      case '"':
      case '\'':
        // Three quotes open a multi-line string; two are an empty string.
        if (RunLength(text, i, c) >= 3) {
          mode_ = c == '"' ? Mode::kMultiLineBasic : Mode::kMultiLineLiteral;
          return i + 2;
        }
        mode_ = c == '"' ? Mode::kBasicString : Mode::kLiteralString;
        return i;
      case '.':
        if (inKey_) Raise(!frames_.empty() && frames_.back().kind == Container::kHeader ? 2 : 1);
        return i;
      case '=':
        if (inKey_) inKey_ = false;
        return i;
      case '[':
        // At a key of the top table only a header may open a bracket: after
        // the start of a key it is an error, at which the parser stops.
        if (frames_.empty() && inKey_) return OpenHeader(text, i);
        Open(Container::kArray);
        return i;
      case '{':
        Open(Container::kInlineTable);
        return i;
      case ',':
        if (!frames_.empty() && frames_.back().kind != Container::kHeader) {
          level_ = base_;
          inKey_ = frames_.back().kind == Container::kInlineTable;
        }
        return i;
      case ']':
      case '}':
        Close();
        return i;
      default:
        return i;
    }
  }

  std::size_t OpenHeader(std::string_view text, std::size_t i) {
    frames_.push_back({Container::kHeader, base_, level_});
    level_ = 0;
    std::size_t last = i;
    if (i + 1 < text.size() && text[i + 1] == '[') {
      // An array of tables: the array and its element.
      Raise(1);
      last = i + 1;
    }
    Raise(1);
    return last;
  }

  void Open(Container kind) {
    frames_.push_back({kind, base_, level_});
    Raise(1);
    base_ = level_;
    inKey_ = kind == Container::kInlineTable;
  }

  void Close() {
    // A closing bracket without an opening one is an error for the parser.
    if (frames_.empty()) return;
    Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.kind == Container::kHeader) {
      base_ = level_;
    } else {
      base_ = frame.base;
      level_ = frame.level;
    }
    inKey_ = false;
  }

  // Three to five quotes end a multi-line string, any beyond three being its
  // last characters; more are an error for the parser.
  std::size_t CloseMultiLine(std::string_view text, std::size_t i, char quote) {
    std::size_t run = RunLength(text, i, quote);
    if (run >= 3) mode_ = Mode::kStructure;
    return i + run - 1;
  }

  // A line of the top table starts anew at its header's level; inside an
  // array a line end is only whitespace.
  void EndLine() {
    if (mode_ != Mode::kMultiLineBasic && mode_ != Mode::kMultiLineLiteral) mode_ = Mode::kStructure;
    if (!frames_.empty()) return;
    level_ = base_;
    inKey_ = true;
  }

  void Raise(std::size_t levels) {
    level_ += levels;
    deepest_ = std::max(deepest_, level_);
  }

  const std::size_t stopAbove_;
  Mode mode_ = Mode::kStructure;
  std::vector<Frame> frames_;
  std::size_t base_ = 0;   // the level of the table or container the scan is in
  std::size_t level_ = 0;  // the level of the key or value the scan is at
  std::size_t deepest_ = 0;
  bool inKey_ = true;  // at a key, not a value
};

}  // namespace

std::size_t TomlNestingDepth(std::string_view text, std::size_t stopAbove) {
  return NestingScan(stopAbove).Measure(text);
}

bool WithinSettingsBounds(std::string_view text) {
  return text.size() <= kMaxSettingsBytes && TomlNestingDepth(text, kMaxSettingsNesting) <= kMaxSettingsNesting;
}

}  // namespace nivra::config
