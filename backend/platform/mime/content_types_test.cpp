// The table's own consistency, and how a stored file is served and shown from
// what its peer claimed and how it is named.
#include "backend/platform/mime/content_types.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "backend/testsupport/words.h"

namespace nivra::platform {
namespace {

using testsupport::Words;

bool IsActive(std::string_view type) {
  for (std::string_view word : {"html", "xml", "svg", "script", "xsl"}) {
    if (type.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// A name or extension in two entries would be found in the first only, and a
// kind shown by URL needs a served type that is not bytes.
TEST(ContentTypesTable, EachNameOnceAndEveryShownKindServedAsItself) {
  std::map<std::string_view, std::string_view> names;
  std::map<std::string_view, std::string_view> extensions;
  for (const ContentType& entry : ContentTypes()) {
    SCOPED_TRACE(entry.type);
    EXPECT_TRUE(names.emplace(entry.type, entry.type).second);
    for (std::string_view alias : Words(entry.aliases)) {
      EXPECT_TRUE(names.emplace(alias, entry.type).second) << alias << " also in " << names[alias];
    }
    for (std::string_view extension : Words(entry.extensions)) {
      EXPECT_TRUE(extensions.emplace(extension, entry.type).second)
          << extension << " also in " << extensions[extension];
    }
    EXPECT_FALSE(IsActive(entry.served)) << entry.served;
    switch (entry.preview) {
      case PreviewKind::kImage:
      case PreviewKind::kPdf:
      case PreviewKind::kVideo:
      case PreviewKind::kAudio:
        EXPECT_NE(entry.served, kInertBinary);
        break;
      case PreviewKind::kNone:
        EXPECT_EQ(entry.served, kInertBinary);
        break;
      case PreviewKind::kSvg:
      case PreviewKind::kText:
        break;
    }
  }
}

TEST(PresentationOf, FromTheClaimElseTheName) {
  struct Case {
    std::string_view claimed, name;
    std::string_view served;
    PreviewKind preview;
  };
  using enum PreviewKind;
  const Case cases[] = {
      {"image/jpeg", "a.jpg", "image/jpeg", kImage},
      {"application/octet-stream", "IMG_2041.JPEG", "image/jpeg", kImage},
      {"image/webp", "no-extension", "image/webp", kImage},
      {"image/x-ms-bmp", "x.bmp", "image/bmp", kImage},
      {"IMAGE/PNG; q=1", "", "image/png", kImage},
      // A drawing by either its claim or its name is read as one; only what
      // is certainly a picture of another type is served as one.
      {"image/svg+xml", "logo.png", "image/png", kSvg},
      {"image/png", "logo.svg", "image/png", kSvg},
      {"image/svg+xml", "logo.svg", kInertBinary, kSvg},
      {"application/pdf", "scan", "application/pdf", kPdf},
      {"", "scan.PDF", "application/pdf", kPdf},
      {"video/mp4", "clip.bin", "video/mp4", kVideo},
      {"", "clip.webm", "video/webm", kVideo},
      {"video/quicktime", "IMG_0001.MOV", "video/quicktime", kVideo},
      {"", "clip.m4v", "video/mp4", kVideo},
      {"audio/mpeg", "song", "audio/mpeg", kAudio},
      {"application/octet-stream", "voice.ogg", "audio/ogg", kAudio},
      {"audio/x-m4a", "voice", "audio/mp4", kAudio},
      {"", "voice.m4a", "audio/mp4", kAudio},
      {"audio/x-flac", "take.flac", "audio/flac", kAudio},
      {"audio/opus", "note.opus", "audio/ogg", kAudio},
      {"text/plain; charset=utf-8", "notes", kInertText, kText},
      {"text/x-python", "tool", kInertText, kText},
      {"application/octet-stream", "main.cpp", kInertText, kText},
      {"application/json", "data", kInertText, kText},
      {"text/markdown", "notes.md", kInertText, kText},
      // Markup and scripts are shown as text and served as bytes.
      {"text/html", "page.html", kInertBinary, kText},
      {"", "page.htm", kInertBinary, kText},
      {"text/xml", "feed", kInertBinary, kText},
      {"text/x-xsl", "style", kInertBinary, kText},
      {"application/xhtml+xml", "page.xhtml", kInertBinary, kNone},
      // A claim that shows nothing leaves it to the name.
      {"text/html", "photo.png", "image/png", kText},
      {"application/zip", "photo.jpg", "image/jpeg", kImage},
      {"application/zip", "archive.zip", kInertBinary, kNone},
      {"application/octet-stream", ".bashrc", kInertBinary, kNone},
      {"application/vnd.ms-excel", "budget.xlsx", kInertBinary, kNone},
      {"image/heic", "IMG_0002.HEIC", kInertBinary, kNone},
      {"application/x-msdownload", "tool.exe", kInertBinary, kNone},
      {"", "", kInertBinary, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.claimed) + " named " + std::string(c.name));
    const Presentation shown = PresentationOf(c.claimed, c.name);
    EXPECT_EQ(shown.served, c.served);
    EXPECT_EQ(PreviewKindName(shown.preview), PreviewKindName(c.preview));
  }
}

TEST(ContentTypesLookup, NamesAliasesAndExtensions) {
  ASSERT_NE(FindContentType(" Audio/X-M4A ; foo=bar"), nullptr);
  EXPECT_EQ(FindContentType(" Audio/X-M4A ; foo=bar")->type, "audio/mp4");
  EXPECT_EQ(FindContentType(""), nullptr);
  EXPECT_EQ(FindContentType("audio"), nullptr);
  ASSERT_NE(FindContentTypeOfName("dir.mp3/Holiday.Tar.GZ"), nullptr);
  EXPECT_EQ(FindContentTypeOfName("dir.mp3/Holiday.Tar.GZ")->type, "application/gzip");
  EXPECT_EQ(FindContentTypeOfName("dir.mp3/README"), nullptr);
  EXPECT_EQ(FindContentTypeOfName("photo."), nullptr);
  EXPECT_EQ(CanonicalExtensionOf(*FindContentType("image/jpeg")), "jpg");
  EXPECT_EQ(CanonicalExtensionOf(*FindContentType(kGenericBinary)), "");
}

}  // namespace
}  // namespace nivra::platform
