/*
 * Swaps the characters of four Unicode ranges with a block of private-use characters, and back.
 * ExchangeUnclassified decodes the text one UTF-8 sequence at a time, asks Exchanged for the
 * partner and re-encodes only what changed. Numbering the ranges as one continuous list gives each
 * character its partner, and applying the exchange twice restores the text.
 */
#include "backend/utils/config/toml_text.h"

#include <array>

namespace nivra::config {
namespace {

// The characters TOML++ 3.3 cannot classify (see toml_text.h).
struct CodePointRange {
  char32_t first;
  char32_t last;
};
// The ranges hold 1017, 930, 87 and 985 characters, 3019 in all, so their partners are U+E000 to
// U+EBCA. The ranges must not overlap each other or that block, or the exchange would stop being
// its own inverse.
constexpr std::array<CodePointRange, 4> kUnclassified{{
    {0x00A1, 0x0499}, {0x2C5E, 0x2FFF}, {0x3001, 0x3057}, {0xFB26, 0xFEFE}}};
constexpr char32_t kPrivateUse = 0xE000;

// The position of `c` among the unclassified characters, or -1.
long UnclassifiedIndex(char32_t c) {
  long before = 0;
  for (const CodePointRange& range : kUnclassified) {
    // U+00E9 is 0x48 past the start of the first range and gets index 72, hence the partner
    // U+E048. U+3001 follows the 1947 characters of the first two ranges and becomes U+E79B.
    if (c >= range.first && c <= range.last) return before + static_cast<long>(c - range.first);
    before += static_cast<long>(range.last - range.first + 1);
  }
  return -1;
}

constexpr long UnclassifiedCount() {
  long count = 0;
  for (const CodePointRange& range : kUnclassified) count += static_cast<long>(range.last - range.first + 1);
  return count;
}

// The inverse of UnclassifiedIndex: it takes off the size of each range until the index falls
// inside one. Exchanged checks the index against the count first, so the final return is not
// reached from there.
char32_t UnclassifiedAt(long index) {
  for (const CodePointRange& range : kUnclassified) {
    long size = static_cast<long>(range.last - range.first + 1);
    if (index < size) return range.first + static_cast<char32_t>(index);
    index -= size;
  }
  return 0;
}

// The partner of `c` in the exchange, or `c` itself.
char32_t Exchanged(char32_t c) {
  if (long index = UnclassifiedIndex(c); index >= 0) return kPrivateUse + static_cast<char32_t>(index);
  if (c >= kPrivateUse && c < kPrivateUse + static_cast<char32_t>(UnclassifiedCount())) {
    return UnclassifiedAt(static_cast<long>(c - kPrivateUse));
  }
  return c;
}

// Writes two or three bytes and has no one-byte form: partners are never below U+00A1 nor above
// U+FFFF. U+E048 becomes EE 81 88.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

std::string ExchangeUnclassified(std::string_view text) {
  std::string out;
  // A first guess only: a two-byte character whose partner is private-use grows to three bytes.
  out.reserve(text.size());
  auto continuation = [&](std::size_t at) {
    // The bounds check comes first, so a sequence cut off by the end of the text counts as
    // malformed and is copied as it is.
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    std::size_t length = 0;
    // Leads C0 and C1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
      c = (char32_t{lead} & 0x1F) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      length = 2;
    } else if ((lead & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
      c = (char32_t{lead} & 0x0F) << 12 | (static_cast<char32_t>(static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
          (static_cast<unsigned char>(text[i + 2]) & 0x3F);
      length = 3;
      // Overlong forms and surrogates are not characters: left as they are.
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) length = 0;
    }
    // Advances by a single byte, so decoding picks up again at the next valid lead. ASCII and the
    // bytes of four-byte sequences pass through here too.
    if (length == 0) {
      out += text[i];
      ++i;
      continue;
    }
    char32_t partner = Exchanged(c);
    if (partner == c) {
      out.append(text.substr(i, length));
    } else {
      AppendUtf8(out, partner);
    }
    i += length;
  }
  return out;
}

}  // namespace nivra::config
