#include "backend/core/modules/config/settings_update.h"

#include <algorithm>
#include <vector>

#include "backend/core/modules/config/config.h"

namespace nivra::config {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The byte offset of a parser position: lines end at '\n', and columns count
// characters, not bytes; the parser does not count a byte order mark.
std::optional<std::size_t> OffsetOf(std::string_view text, const toml::source_position& at) {
  if (!at) return std::nullopt;
  std::size_t offset = 0;
  for (toml::source_index line = 1; line < at.line; ++line) {
    offset = text.find('\n', offset);
    if (offset == std::string_view::npos) return std::nullopt;
    ++offset;
  }
  if (at.line == 1 && text.starts_with(kByteOrderMark)) offset = kByteOrderMark.size();
  for (toml::source_index column = 1; column < at.column; ++column) {
    if (offset >= text.size() || text[offset] == '\n') return std::nullopt;
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  }
  return offset;
}

// Past the byte order mark and the comments and blank lines that open the
// file: nothing there belongs to a table yet, and a new key stays below the
// file's opening comment.
std::size_t StartOfFirstStatement(std::string_view text) {
  std::size_t offset = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (offset < text.size()) {
    std::size_t end = text.find('\n', offset);
    std::string_view line = text.substr(offset, end == std::string_view::npos ? std::string_view::npos : end - offset);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != '#') break;
    if (end == std::string_view::npos) return text.size();
    offset = end + 1;
  }
  return offset;
}

struct Splice {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

}  // namespace

Result<std::string> SetTopLevelValues(std::string_view text, std::span<const TopLevelValue> values) {
  std::vector<Splice> splices;
  std::string added;
  for (const TopLevelValue& value : values) {
    if (value.existing == nullptr) {
      added += std::string(value.key) + " = " + value.text + "\n";
      continue;
    }
    auto begin = OffsetOf(text, value.existing->source().begin);
    auto end = OffsetOf(text, value.existing->source().end);
    if (!begin || !end || *end < *begin) return Fail(ErrInvalidSettings);
    splices.push_back({*begin, *end, value.text});
  }
  if (!added.empty()) {
    std::size_t at = StartOfFirstStatement(text);
    // A file whose last line has no newline still gets whole lines.
    if (at == text.size() && at > 0 && text.back() != '\n') added.insert(added.begin(), '\n');
    splices.push_back({at, at, std::move(added)});
  }
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin > b.begin; });
  std::string result(text);
  for (const Splice& splice : splices) result.replace(splice.begin, splice.end - splice.begin, splice.text);
  return result;
}

}  // namespace nivra::config
