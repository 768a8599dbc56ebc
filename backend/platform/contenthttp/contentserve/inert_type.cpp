/*
 * Maps a claimed type and a file name, both of them foreign input, to a Content-Type from fixed
 * tables. The claimed type is tried first, then the extension, and what neither recognises is
 * served as binary. An empty view is the internal sign for "no match" that moves the search on to
 * the next step. The views returned refer to constants, so they do not depend on the lifetime of
 * the arguments.
 */
#include "backend/platform/contenthttp/contentserve/inert_type.h"

#include <array>
#include <utility>

namespace nivra::contentserve {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Claimed types, with the aliases phones and libmagic use, to what is served.
constexpr std::array kByType{
    Pair{"image/jpeg", "image/jpeg"},       Pair{"image/jpg", "image/jpeg"},
    Pair{"image/pjpeg", "image/jpeg"},      Pair{"image/png", "image/png"},
    Pair{"image/gif", "image/gif"},         Pair{"image/webp", "image/webp"},
    Pair{"image/bmp", "image/bmp"},         Pair{"image/x-ms-bmp", "image/bmp"},
    Pair{"image/x-bmp", "image/bmp"},       Pair{"application/pdf", "application/pdf"},
    Pair{"audio/mpeg", "audio/mpeg"},       Pair{"audio/mp3", "audio/mpeg"},
    Pair{"audio/ogg", "audio/ogg"},         Pair{"audio/opus", "audio/ogg"},
    Pair{"audio/wav", "audio/wav"},         Pair{"audio/x-wav", "audio/wav"},
    Pair{"audio/wave", "audio/wav"},        Pair{"audio/vnd.wave", "audio/wav"},
    Pair{"audio/webm", "audio/webm"},       Pair{"video/mp4", "video/mp4"},
    Pair{"video/webm", "video/webm"},       Pair{"video/ogg", "video/ogg"},
    Pair{"application/json", kInertText},   Pair{"application/x-sh", kInertText},
    Pair{"application/javascript", kInertText},
};

// Keys here and in the other tables must be lower case, because EqualNoCase folds only the
// incoming text.
constexpr std::array kByExtension{
    Pair{"jpg", "image/jpeg"},  Pair{"jpeg", "image/jpeg"}, Pair{"jpe", "image/jpeg"},
    Pair{"png", "image/png"},   Pair{"gif", "image/gif"},   Pair{"webp", "image/webp"},
    Pair{"bmp", "image/bmp"},   Pair{"pdf", "application/pdf"},
    Pair{"mp3", "audio/mpeg"},  Pair{"oga", "audio/ogg"},   Pair{"ogg", "audio/ogg"},
    Pair{"opus", "audio/ogg"},  Pair{"wav", "audio/wav"},   Pair{"weba", "audio/webm"},
    Pair{"mp4", "video/mp4"},   Pair{"m4v", "video/mp4"},   Pair{"webm", "video/webm"},
    Pair{"ogv", "video/ogg"},
};

// Plain text and source code, shown as text.
constexpr std::array<std::string_view, 52> kTextExtensions{
    "txt", "text", "md",   "markdown", "log",  "csv",   "tsv",  "json", "c",    "cc",  "cpp",
    "cxx", "h",    "hh",   "hpp",      "hxx",  "py",    "js",   "mjs",  "cjs",  "ts",  "tsx",
    "jsx", "sh",   "bash", "zsh",      "rs",   "go",    "java", "kt",   "swift", "rb", "pl",
    "php", "css",  "scss", "yaml",     "yml",  "toml",  "ini",  "cfg",  "conf", "sql", "diff",
    "patch", "cs", "m",    "lua",      "r",    "scala", "dart", "srt",
};

// Folds ASCII letters only, so the result does not change with the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Not symmetric: only a is folded, so b must already be lower case or its capitals never match.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  // Adding to i, rather than subtracting word.size() from text.size(), keeps the unsigned
  // arithmetic from wrapping when the text is shorter than the word.
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (EqualNoCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

// The type without parameters or surrounding blanks.
std::string_view Essence(std::string_view type) {
  // Without a ';' find gives npos and substr keeps the whole text. "Text/Plain; charset=x" becomes
  // "Text/Plain"; case is left to the comparison.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return type;
}

std::string_view Extension(std::string_view name) {
  // Directories go first, so that a dot in one of them is not taken for the extension's:
  // "a.b/readme" has none, "x.tar.gz" has "gz". Both kinds of slash count.
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Text types that a browser would treat as a document of its own.
bool IsMarkup(std::string_view type) {
  // Looks for the words anywhere in the type, so that compound names such as "text/xsl+xml" are
  // caught as well.
  return ContainsNoCase(type, "html") || ContainsNoCase(type, "xml") || ContainsNoCase(type, "svg") ||
         ContainsNoCase(type, "xsl");
}

std::string_view FromType(std::string_view claimed) {
  const std::string_view type = Essence(claimed);
  for (const auto& [name, served] : kByType) {
    if (EqualNoCase(type, name)) return served;
  }
  // Any text subtype not in the table is shown as plain text, "text/markdown" for one. A bare
  // "text/" is too short to match, and markup falls through to the empty answer.
  if (type.size() > 5 && EqualNoCase(type.substr(0, 5), "text/") && !IsMarkup(type)) return kInertText;
  return {};
}

std::string_view FromExtension(std::string_view name) {
  const std::string_view extension = Extension(name);
  // Covers both a name without a dot and one that ends in a dot.
  if (extension.empty()) return {};
  for (const auto& [known, served] : kByExtension) {
    if (EqualNoCase(extension, known)) return served;
  }
  for (std::string_view known : kTextExtensions) {
    if (EqualNoCase(extension, known)) return kInertText;
  }
  return {};
}

}  // namespace

std::string_view InertContentType(std::string_view claimedType, std::string_view name) {
  // A recognised claim wins over the name: "image/png" with "x.html" is served as image/png. A
  // claim that is not recognised leaves the choice to the name: "text/html" with "x.png" also
  // gives image/png, while with "x.html" it ends as binary.
  if (std::string_view byType = FromType(claimedType); !byType.empty()) return byType;
  if (std::string_view byName = FromExtension(name); !byName.empty()) return byName;
  return kInertBinary;
}

}  // namespace nivra::contentserve
