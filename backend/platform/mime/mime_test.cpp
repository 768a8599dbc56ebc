/*
 * Checks content type detection, comparison of claimed with detected types, and the extension
 * lookup against fixed expectations. Small helpers assemble byte strings that carry just enough of
 * a format's header, and one list pairs each sample with the type it should give. That list feeds
 * both the parameterised test, which reports each format on its own, and the threaded test, which
 * runs the same samples concurrently. The detection tests go through the real libmagic: without a
 * loadable database every sample comes back as the generic binary type, so most of them fail.
 */
#include "backend/platform/mime/mime.h"

#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace nivra::platform {
namespace {

// Minimal file headers, built the way each format lays them out.

Bytes Raw(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Joins the parts in order. Because a part is itself a byte string, callers can mix helper results
// with bare brace lists of bytes in one call.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Most significant byte first, as PNG and ISO media boxes store numbers: 1 becomes 00 00 00 01.
Bytes BigEndian32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Least significant byte first, as RIFF, BMP and ZIP store numbers: 54 becomes 36 00 00 00.
Bytes LittleEndian32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The parentheses matter: in braces the two values would be taken as a list of bytes, not as a
// count and a fill value.
Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

Bytes PngChunk(std::string_view type, const Bytes& data) {
  // The checksum covers the type and the data, but the length field counts the data alone. For
  // IHDR that is a length of 13 and a CRC over 17 bytes, which is why the two are joined first.
  Bytes typed = Cat({Raw(type), data});
  auto crc = static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
  return Cat({BigEndian32(static_cast<std::uint32_t>(data.size())), typed, BigEndian32(crc)});
}

// An ISO base media "ftyp" box: the brands that tell MP4, QuickTime, M4A,
// 3GP, HEIC, HEIF and AVIF apart.
Bytes Ftyp(std::string_view major, std::initializer_list<std::string_view> compatible) {
  // The four zero bytes are the minor version, which sits between the major brand and the
  // compatible ones.
  Bytes body = Cat({Raw(major), Zeros(4)});
  for (std::string_view brand : compatible) body = Cat({body, Raw(brand)});
  // The box size includes its own four bytes and the four of "ftyp". With two compatible brands
  // the body is 4 + 4 + 8 = 16 bytes, so 24 is written.
  return Cat({BigEndian32(static_cast<std::uint32_t>(body.size() + 8)), Raw("ftyp"), body});
}

// An EBML header with only its DocType element, as Matroska and WebM begin.
Bytes Ebml(std::string_view docType) {
  // 0x42 0x82 is the DocType element's id. The size after it is a one-byte EBML number whose top
  // bit marks its width, so "webm" gives 0x84.
  Bytes body = Cat({{0x42, 0x82, static_cast<std::uint8_t>(0x80 | docType.size())}, Raw(docType)});
  // The same one-byte size form holds the whole body: 7 bytes for "webm" give 0x87. It works only
  // while the body stays under 127 bytes, since 0xFF means an unknown size.
  return Cat({{0x1A, 0x45, 0xDF, 0xA3, static_cast<std::uint8_t>(0x80 | body.size())}, body});
}

// A count of zero or less gives an empty result.
Bytes Repeat(const Bytes& unit, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// A stored ZIP local file header for one entry.
Bytes ZipEntry(std::string_view name, std::string_view data) {
  // The checksum is taken over the data only; the entry's name is not part of it.
  auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  auto size = static_cast<std::uint32_t>(data.size());
  // Stored data is not compressed, so the compressed and uncompressed sizes are the same number
  // written twice. The name's length is put in the low byte of its two-byte field, which limits
  // names to 255 bytes.
  return Cat({Raw("PK\x03\x04"), {20, 0, 0, 0, 0, 0, 0, 0, 0, 0}, LittleEndian32(crc),
              LittleEndian32(size), LittleEndian32(size),
              {static_cast<std::uint8_t>(name.size()), 0, 0, 0}, Raw(name), Raw(data)});
}

// Signature and IHDR only, for a 1 by 1 image with 8 bits per channel and colour type 6 (RGBA).
// There is no image data, so this serves detection but could not be decoded.
Bytes Png() {
  return Cat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
              PngChunk("IHDR", Cat({BigEndian32(1), BigEndian32(1), {8, 6, 0, 0, 0}}))});
}

// The explicit length 5 keeps the zero byte that ends "JFIF"; a plain literal would stop before
// it. The segment length 0x0010 counts itself: 2 + 5 + 9 = 16 bytes, after which the end marker FF
// D9 follows.
Bytes Jpeg() {
  return Cat({{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, Raw(std::string_view("JFIF\0", 5)),
              {0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xD9}});
}

// The header describes 128 kbit/s at 44.1 kHz without padding, which makes a frame of 144 * 128000
// / 44100 = 417 bytes. Four header bytes and 413 zeros fill exactly that, so each next header
// starts where a reader following the frame lengths looks for it.
Bytes Mp3Frames() { return Repeat(Cat({{0xFF, 0xFB, 0x90, 0x64}, Zeros(413)}), 4); }

// The name becomes part of the test's name, so it has to be unique in the list and made of
// letters, digits and underscores.
struct DetectCase {
  const char* name;
  Bytes data;
  const char* type;  // without parameters
};

std::vector<DetectCase> DetectCases() {
  return {
      {"Jpeg", Jpeg(), "image/jpeg"},
      {"JpegExif", Cat({{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08}, Raw(std::string_view("Exif\0\0", 6))}),
       "image/jpeg"},
      {"Png", Png(), "image/png"},
      {"Gif", Cat({Raw("GIF89a"), {1, 0, 1, 0, 0x80, 0, 0}}), "image/gif"},
      {"WebP", Cat({Raw("RIFF"), LittleEndian32(26), Raw("WEBPVP8 "), LittleEndian32(14), Zeros(14)}),
       "image/webp"},
      {"Heic", Ftyp("heic", {"mif1", "heic"}), "image/heic"},
      {"HeicExtended", Ftyp("heix", {"mif1", "heix"}), "image/heic"},
      {"Heif", Ftyp("mif1", {"mif1"}), "image/heif"},
      {"Avif", Ftyp("avif", {"mif1", "avif", "miaf"}), "image/avif"},
      {"TiffLittleEndian", Cat({Raw("II*"), {0}, LittleEndian32(8), Zeros(2)}), "image/tiff"},
      {"TiffBigEndian", Cat({Raw("MM"), {0, '*'}, BigEndian32(8), Zeros(2)}), "image/tiff"},
      {"Bmp",
       Cat({Raw("BM"), LittleEndian32(58), Zeros(4), LittleEndian32(54), LittleEndian32(40),
            LittleEndian32(1), LittleEndian32(1), {1, 0, 24, 0}, Zeros(24)}),
       "image/bmp"},
      {"Svg", Raw("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n"),
       "image/svg+xml"},

      {"Mp4", Ftyp("isom", {"isom", "iso2", "avc1", "mp41"}), "video/mp4"},
      {"Mp4Version2", Ftyp("mp42", {"isom", "mp42"}), "video/mp4"},
      {"QuickTime", Ftyp("qt  ", {"qt  "}), "video/quicktime"},
      {"ThreeGp", Ftyp("3gp4", {"isom", "3gp4"}), "video/3gpp"},
      {"WebM", Ebml("webm"), "video/webm"},
      {"Matroska", Ebml("matroska"), "video/x-matroska"},

      {"Mp3WithId3", Cat({Raw("ID3"), {4, 0, 0, 0, 0, 0, 0}, Mp3Frames()}), "audio/mpeg"},
      {"Mp3Frames", Mp3Frames(), "audio/mpeg"},
      {"M4a", Ftyp("M4A ", {"M4A ", "mp42", "isom"}), "audio/mp4"},
      {"AacAdts", Repeat(Cat({{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, Zeros(9)}), 4),
       "audio/aac"},
      {"Wav",
       Cat({Raw("RIFF"), LittleEndian32(36), Raw("WAVEfmt "), LittleEndian32(16), {1, 0, 1, 0},
            LittleEndian32(8000), LittleEndian32(16000), {2, 0, 16, 0}, Raw("data"),
            LittleEndian32(0)}),
       "audio/wav"},
      {"OggVorbis",
       Cat({Raw("OggS"), {0, 2}, Zeros(8), {1, 0, 0, 0}, Zeros(8), {1, 0x1E, 1}, Raw("vorbis"),
            Zeros(23)}),
       "audio/ogg"},
      {"Flac", Cat({Raw("fLaC"), {0x80, 0, 0, 0x22, 0x10, 0, 0x10, 0}, Zeros(30)}), "audio/flac"},
      {"Amr", Cat({Raw("#!AMR\n"), {0x3C}, Zeros(31)}), "audio/amr"},

      {"Pdf", Raw("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n"), "application/pdf"},
      // libmagic wants to see a little of the entry's data behind its header.
      {"Zip", ZipEntry("notes.txt", "a few words of a note, long enough to look like one\n"),
       "application/zip"},
      {"EmptyZip", Cat({Raw("PK\x05\x06"), Zeros(18)}), "application/zip"},
      {"Docx",
       Cat({ZipEntry("[Content_Types].xml", "<Types/>"), ZipEntry("_rels/.rels", "<R/>"),
            ZipEntry("word/document.xml", "<w/>")}),
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"Gzip", {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x03, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
       "application/gzip"},
      {"SevenZip", Cat({{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04}, Zeros(24)}),
       "application/x-7z-compressed"},

      {"PlainText", Raw("hello world\n"), "text/plain"},
      {"Utf8Text", Raw("gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\n"), "text/plain"},
      {"Html", Raw("<!DOCTYPE html>\n<html><head><title>x</title></head><body></body></html>\n"),
       "text/html"},
      {"Csv", Raw("name,size,kind\nphoto,12,image\nclip,40,video\n"), "text/csv"},
      {"Json", Raw("{\"name\": \"trip\", \"count\": 3}\n"), "application/json"},
      {"Xml", Raw("<?xml version=\"1.0\"?>\n<root><a>1</a></root>\n"), "application/xml"},
      {"VCard", Raw("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ana\r\nEND:VCARD\r\n"), "text/vcard"},
      // Outside our table: libmagic's own name comes through.
      {"ShellScript", Raw("#!/bin/sh\necho hi\n"), "text/x-shellscript"},

      {"Empty", {}, "application/octet-stream"},
      {"Noise", [] {
         // At 3000 bytes the sample stays below the detection limit and is examined whole.
         Bytes noise(3000);
         for (std::size_t i = 0; i < noise.size(); ++i) {
           // A fixed formula keeps the result the same on every run. The multiplier is odd, so the
           // sequence (13, 252, 235, ...) goes through all 256 byte values before it repeats.
           noise[i] = static_cast<std::uint8_t>((i * 7919 + 13) % 256);
         }
         return noise;
       }(),
       "application/octet-stream"},
  };
}

// Without a semicolon find gives npos, and substr then keeps the whole text.
std::string WithoutParameters(const std::string& type) { return type.substr(0, type.find(';')); }

class DetectTest : public ::testing::TestWithParam<DetectCase> {};

// Parameters are dropped before comparing, so the charset libmagic reports for text samples does
// not matter here; the next test checks it.
TEST_P(DetectTest, NamesTheFormat) {
  EXPECT_EQ(WithoutParameters(DetectContentType(GetParam().data)), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Formats, DetectTest, ::testing::ValuesIn(DetectCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DetectContentType, TextKeepsItsCharsetBinaryHasNone) {
  // Whole strings are compared from here on, so a missing, extra or differently spelled parameter
  // fails the test.
  EXPECT_EQ(DetectContentType(Raw("hello world\n")), "text/plain; charset=us-ascii");
  EXPECT_EQ(DetectContentType(Raw("K\xC3\xB6ln und Z\xC3\xBCrich\n")), "text/plain; charset=utf-8");
  EXPECT_EQ(DetectContentType(Png()), "image/png");
  // libmagic guesses a charset for PDF too; it means nothing there.
  EXPECT_EQ(DetectContentType(Raw("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n")), "application/pdf");
}

TEST(DetectContentType, LooksNoFurtherThanTheLimit) {
  Bytes text = Repeat(Raw("a line of plain text\n"), 200);
  // The repeated line has 21 bytes, so 200 of them make 4200 and this call shortens the text to
  // exactly the limit. The garbage then starts at the first byte that must not be read.
  text.resize(kDetectLimit, '\n');
  Bytes garbage = Repeat({0x00, 0xFF, 0x01, 0xFE, 0x89, 0x00}, 1000);
  EXPECT_EQ(DetectContentType(Cat({text, garbage})), "text/plain; charset=us-ascii");

  // A PNG signature past the limit is never seen.
  Bytes noise(kDetectLimit);
  // The filler takes up the whole examined range, which puts the PNG signature at offset
  // kDetectLimit.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 31 + 7);
  EXPECT_EQ(DetectContentType(Cat({noise, Png()})), kGenericBinary);
}

TEST(DetectContentType, CharacterCutByTheLimitIsNotMisread) {
  // ASCII text whose first non-ASCII character straddles the limit: the
  // part of it that falls inside would make libmagic call the text Latin-1
  // (two-byte character) or unknown 8-bit (four-byte character).
  for (std::string_view character : {"\xC3\xBC", "\xF0\x9F\x98\x80"}) {
    // One byte short of the limit, so only the character's lead byte is inside. It announces two
    // or four bytes where one is present, gets dropped, and leaves 3071 ASCII bytes, hence
    // us-ascii as the expected charset.
    Bytes text(kDetectLimit - 1, 'a');
    text = Cat({text, Raw(character), Raw(" more text\n")});
    EXPECT_EQ(DetectContentType(text), "text/plain; charset=us-ascii") << character.size();
  }
}

TEST(DetectContentType, ManyThreadsAtOnce) {
  // Shared by all threads without a lock, which works because they only read it.
  std::vector<DetectCase> cases = DetectCases();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the thread
    // runs. The list and the counter are captured by reference and must outlive the threads.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        // Each thread starts one sample further on, so at any moment different formats tend to be
        // in detection together. The remainder wraps the index once the sum passes the end of the
        // list.
        const DetectCase& c = cases[static_cast<std::size_t>(t + round) % cases.size()];
        if (WithoutParameters(DetectContentType(c.data)) != c.type) ++wrong;
      }
    });
  }
  // Joining comes before the count is read, so every result is in; it is also required, as
  // destroying a thread that is still joinable ends the process.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

struct MatchCase {
  const char* claimed;
  const char* detected;
  bool matches;
};

// A type the table does not know still matches itself, as image/x-custom shows. A type named only
// inside a parameter does not count, an empty claim matches nothing, and audio/mp4 stays apart
// from video/mp4 although both use the same container.
TEST(ContentTypeMatches, ParametersCaseAndAliases) {
  const MatchCase cases[] = {
      {"image/png", "image/png", true},
      {"text/plain", "text/plain; charset=utf-8", true},
      {"text/plain; charset=us-ascii", "text/plain; charset=utf-8", true},
      {"IMAGE/JPEG", "image/jpeg", true},
      {" image/jpeg ; q=1", "image/jpeg", true},
      {"image/jpg", "image/jpeg", true},
      {"image/pjpeg", "image/jpeg", true},
      {"audio/x-m4a", "audio/mp4", true},
      {"audio/m4a", "audio/mp4", true},
      {"audio/mp3", "audio/mpeg", true},
      {"application/x-zip-compressed", "application/zip", true},
      {"text/xml", "application/xml; charset=us-ascii", true},
      {"image/x-custom", "image/x-custom", true},
      {"image/png", "image/jpeg", false},
      {"audio/mp4", "video/mp4", false},
      {"image/jpeg; type=image/png", "image/png", false},
      {"", "image/png", false},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "application/zip",
       false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(ContentTypeMatches(c.claimed, c.detected), c.matches)
        << "claimed \"" << c.claimed << "\", detected \"" << c.detected << "\"";
  }
}

// Two kinds of missing extension are kept apart: the generic binary type and its aliases give an
// empty string, while an unknown or empty type gives nullopt.
TEST(CanonicalExtension, FromTheTable) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"image/png", ".png"},
      {"image/jpeg", ".jpg"},
      {"IMAGE/JPEG; q=1", ".jpg"},
      {"image/pjpeg", ".jpg"},
      {"image/heic", ".heic"},
      {"image/heif", ".heif"},
      {"video/quicktime", ".mov"},
      {"audio/x-m4a", ".m4a"},
      {"audio/mpeg", ".mp3"},
      {"application/x-zip-compressed", ".zip"},
      {"text/plain; charset=utf-8", ".txt"},
      {"image/x-ms-bmp", ".bmp"},
      {"application/octet-stream", ""},
      {"inode/x-empty", ""},
      {"image/x-raw", std::nullopt},
      {"application/x-custom", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [type, extension] : cases) {
    // Compares the optionals themselves, so an empty string where nullopt is expected, or the
    // reverse, fails.
    EXPECT_EQ(CanonicalExtension(type), extension) << type;
  }
}

}  // namespace
}  // namespace nivra::platform
