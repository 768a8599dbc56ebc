#include "backend/platform/mime/content_types.h"

namespace nivra::platform {
namespace {

using enum PreviewKind;

// Source code and other plain-text formats without a type of their own: shown
// as text and never parsed.
constexpr std::string_view kPlainTextExtensions =
    "txt text log ini cfg conf c cc cpp cxx h hh hpp hxx py ts tsx jsx rs go java kt swift rb pl php "
    "scss diff patch cs m lua r scala dart srt vtt tex cmake mk gradle properties env";

// Images are those the web view decodes itself; audio and video those the
// GStreamer demuxers and decoders the package depends on play (the good
// plugins and libav). A type served as kInertBinary is never shown by URL.
constexpr ContentType kTable[] = {
    // libmagic names empty input; for us it is just unrecognised.
    {kGenericBinary, "application/x-empty inode/x-empty", ""},

    {"image/jpeg", "image/jpg image/pjpeg", "jpg jpeg jpe", "image/jpeg", kImage},
    {"image/png", "image/x-png", "png", "image/png", kImage},
    {"image/gif", "", "gif", "image/gif", kImage},
    {"image/webp", "", "webp", "image/webp", kImage},
    {"image/bmp", "image/x-ms-bmp image/x-bmp", "bmp", "image/bmp", kImage},
    {"image/heic", "", "heic"},
    {"image/heif", "", "heif"},
    {"image/heic-sequence", "", "heics"},
    {"image/heif-sequence", "", "heifs"},
    {"image/avif", "", "avif"},
    {"image/tiff", "", "tiff tif"},
    {"image/vnd.microsoft.icon", "image/x-icon", "ico"},
    // A drawing can hold scripts: the page reads its bytes and shows them as a
    // picture of its own making, never from the served URL.
    {"image/svg+xml", "", "svg", kInertBinary, kSvg, true},

    {"video/mp4", "", "mp4", "video/mp4", kVideo},
    {"video/quicktime", "", "mov qt", "video/quicktime", kVideo},
    {"video/x-m4v", "video/m4v", "m4v", "video/mp4", kVideo},
    {"video/3gpp", "", "3gp", "video/3gpp", kVideo},
    {"video/3gpp2", "", "3g2", "video/3gpp2", kVideo},
    {"video/webm", "", "webm", "video/webm", kVideo},
    {"video/x-matroska", "video/matroska", "mkv", "video/x-matroska", kVideo},
    {"video/x-msvideo", "video/avi video/msvideo", "avi", "video/x-msvideo", kVideo},
    {"video/ogg", "", "ogv", "video/ogg", kVideo},

    {"audio/mpeg", "audio/mp3 audio/mpeg3 audio/x-mpeg-3", "mp3", "audio/mpeg", kAudio},
    {"audio/mp4", "audio/x-m4a audio/m4a", "m4a", "audio/mp4", kAudio},
    {"audio/aac", "audio/x-aac audio/x-hx-aac-adts", "aac", "audio/aac", kAudio},
    {"audio/wav", "audio/x-wav audio/wave audio/vnd.wave", "wav", "audio/wav", kAudio},
    {"audio/ogg", "application/ogg audio/opus", "ogg oga opus", "audio/ogg", kAudio},
    {"audio/webm", "", "weba", "audio/webm", kAudio},
    {"audio/flac", "audio/x-flac", "flac", "audio/flac", kAudio},
    {"audio/amr", "", "amr", "audio/amr", kAudio},

    {"application/pdf", "", "pdf", "application/pdf", kPdf},
    {"application/zip", "application/x-zip-compressed application/x-zip", "zip"},
    {"application/gzip", "application/x-gzip", "gz"},
    {"application/x-tar", "", "tar"},
    {"application/x-7z-compressed", "", "7z"},
    {"application/vnd.rar", "application/x-rar application/x-rar-compressed", "rar"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "", "docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "", "xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "", "pptx"},
    {"application/msword", "", "doc"},
    {"application/vnd.ms-excel", "", "xls"},
    {"application/vnd.ms-powerpoint", "", "ppt"},

    {"text/plain", "", kPlainTextExtensions, kInertText, kText, true},
    {"text/markdown", "text/x-markdown", "md markdown", kInertText, kText, true},
    {"text/csv", "", "csv", kInertText, kText, true},
    {"text/tab-separated-values", "", "tsv", kInertText, kText, true},
    {"text/css", "", "css", kInertText, kText, true},
    {"text/vcard", "text/x-vcard", "vcf", kInertText, kText, true},
    {"text/calendar", "", "ics", kInertText, kText, true},
    {"application/json", "", "json", kInertText, kText, true},
    {"application/javascript", "text/javascript application/x-javascript", "js mjs cjs", kInertText, kText, true},
    // libmagic names shell scripts text/x-shellscript, which stays its own type.
    {"application/x-sh", "", "sh bash zsh", kInertText, kText, true},
    {"application/x-yaml", "application/yaml text/yaml text/x-yaml", "yaml yml", kInertText, kText, true},
    {"application/toml", "", "toml", kInertText, kText, true},
    {"application/sql", "", "sql", kInertText, kText, true},
    // Markup is a document of its own to a browser: shown as text, served as
    // bytes.
    {"text/html", "", "html htm", kInertBinary, kText, true},
    {"application/xml", "text/xml", "xml", kInertBinary, kText, true},
};

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view lowered) {
  if (a.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != lowered[i]) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view lowered) {
  for (std::size_t i = 0; i + lowered.size() <= text.size(); ++i) {
    if (EqualNoCase(text.substr(i, lowered.size()), lowered)) return true;
  }
  return false;
}

// Whether the blank-separated `words` hold `word` (case ignored).
bool HasWord(std::string_view words, std::string_view word) {
  if (word.empty()) return false;
  while (!words.empty()) {
    const std::size_t blank = words.find(' ');
    if (EqualNoCase(word, words.substr(0, blank))) return true;
    if (blank == std::string_view::npos) break;
    words.remove_prefix(blank + 1);
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// "Type/Sub ; q=1" -> "Type/Sub".
std::string_view Essence(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && IsBlank(type.front())) type.remove_prefix(1);
  while (!type.empty() && IsBlank(type.back())) type.remove_suffix(1);
  return type;
}

std::string_view ExtensionOf(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Text types that a browser would treat as a document of its own.
bool IsMarkup(std::string_view type) {
  return ContainsNoCase(type, "html") || ContainsNoCase(type, "xml") || ContainsNoCase(type, "svg") ||
         ContainsNoCase(type, "xsl");
}

bool IsText(std::string_view type) { return type.size() > 5 && EqualNoCase(type.substr(0, 5), "text/"); }

}  // namespace

std::string_view PreviewKindName(PreviewKind kind) {
  switch (kind) {
    case kImage: return "image";
    case kSvg: return "svg";
    case kText: return "text";
    case kPdf: return "pdf";
    case kVideo: return "video";
    case kAudio: return "audio";
    case kNone: break;
  }
  return "none";
}

std::span<const ContentType> ContentTypes() { return kTable; }

const ContentType* FindContentType(std::string_view type) {
  const std::string_view essence = Essence(type);
  if (essence.empty()) return nullptr;
  for (const ContentType& entry : kTable) {
    if (EqualNoCase(essence, entry.type) || HasWord(entry.aliases, essence)) return &entry;
  }
  return nullptr;
}

const ContentType* FindContentTypeOfName(std::string_view name) {
  const std::string_view extension = ExtensionOf(name);
  if (extension.empty()) return nullptr;
  for (const ContentType& entry : kTable) {
    if (HasWord(entry.extensions, extension)) return &entry;
  }
  return nullptr;
}

std::string_view CanonicalExtensionOf(const ContentType& entry) {
  return entry.extensions.substr(0, entry.extensions.find(' '));
}

Presentation PresentationOf(std::string_view claimedType, std::string_view name) {
  const std::string_view essence = Essence(claimedType);
  const ContentType* claimed = FindContentType(essence);
  if (claimed != nullptr && claimed->type == kGenericBinary) claimed = nullptr;
  const bool otherText = claimed == nullptr && IsText(essence);
  const ContentType* named = FindContentTypeOfName(name);

  // The claim decides where it names something the page can show; the name's
  // extension is asked where it does not.
  Presentation out{kInertBinary, kNone};
  if (claimed != nullptr && claimed->served != kInertBinary) {
    out.served = claimed->served;
  } else if (otherText) {
    if (!IsMarkup(essence)) out.served = kInertText;
  } else if (named != nullptr) {
    out.served = named->served;
  }

  // A drawing by either its claim or its name is read as one, so that its
  // bytes never reach an element that loads the served URL.
  if ((claimed != nullptr && claimed->preview == kSvg) || (named != nullptr && named->preview == kSvg)) {
    out.preview = kSvg;
  } else if (claimed != nullptr && claimed->preview != kNone) {
    out.preview = claimed->preview;
  } else if (otherText) {
    out.preview = kText;
  } else if (named != nullptr) {
    out.preview = named->preview;
  }
  return out;
}

}  // namespace nivra::platform
