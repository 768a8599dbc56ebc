/*
 * Archives are written through ZipWriter into a temporary directory and then judged by independent
 * readers: Python's zipfile, unzip and zipinfo, with raw byte checks where those hide a detail.
 * Most tests describe their input as a list of items, write it with WriteArchive and compare it
 * with ReadBack, both meeting at the same path, so the archive must be written before a reader
 * runs. Lowered limits bring out the ZIP64 layout with small inputs, and the misuse and failure
 * tests drive the writer directly. The tests need python3, unzip and zipinfo on the machine.
 */
#include "backend/core/modules/filestore/filestoreutils/zip_writer.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include <gtest/gtest.h>

#include "backend/testsupport/largest_allocation.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::filestoreutils {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::TempHome;

// The status is the command's exit code, or -1 when it could not be started or did not exit
// normally, so 0 means a real success.
struct Output {
  int status;
  std::string text;
};

// Runs a shell command line and returns its exit status and what it printed.
Output RunCommand(const std::string& command) {
  std::string text;
  // stderr is merged into the pipe so that a checker's complaint ends up in the failure message of
  // the test.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  // pclose waits for the child, so it comes after the pipe is drained to its end; closing earlier
  // could cut off a command that is still printing.
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Single quotes keep the shell from splitting or expanding the path, which must itself contain no
// single quote.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes(fs::file_size(path));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Deterministic bytes that Deflate cannot shrink, as photos and videos are.
Bytes Noise(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  // The steps below are a xorshift generator, which would stay at zero forever if it started
  // there. The added 1 makes seed 0 start at 1; WriteFailureEndsTheArchive uses that seed.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& byte : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// The result depends on the size alone, so a test can write Text(20) and later call it again for
// the expected bytes.
Bytes Text(std::size_t size) {
  std::string line = "line of an exported note, the same words again and again\n";
  std::string out;
  while (out.size() < size) out += line;
  // The loop overshoots by up to one line. The line has 57 bytes, so Text(33) is cut from a single
  // line and Text(100) from two.
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

// The data is the uncompressed content: its size is announced to BeginEntry and its bytes are
// expected back from the archive.
struct Item {
  std::string name;
  Bytes data;
};

// Reads an archive back with Python's zipfile, which checks each entry's
// CRC-32, and reports every entry's header fields; the contents land in
// numbered files for a byte-for-byte comparison.
constexpr std::string_view kReadBack = R"PY(
import json, sys, zipfile
archive, out = sys.argv[1], sys.argv[2]
entries = []
with zipfile.ZipFile(archive) as z:
    for i, info in enumerate(z.infolist()):
        with open(f"{out}/{i}", "wb") as f:
            f.write(z.read(info))
        entries.append({
            "name": info.filename, "flag_bits": info.flag_bits,
            "compress_type": info.compress_type, "create_version": info.create_version,
            "create_system": info.create_system, "extract_version": info.extract_version,
            "date_time": list(info.date_time), "extra": info.extra.hex(),
            "comment": info.comment.hex(), "external_attr": info.external_attr,
            "internal_attr": info.internal_attr, "file_size": info.file_size,
            "compress_size": info.compress_size, "header_offset": info.header_offset,
        })
print(json.dumps({"comment": z.comment.hex(), "entries": entries}))
)PY";

class ZipWriterTest : public ::testing::Test {
 protected:
  TempHome home_;
  // Must stay declared after home_, since members are initialised in declaration order and this
  // one asks home_ for its directory.
  fs::path archive_ = home_.Root() / "export.zip";

  File Create() {
    // O_TRUNC lets one test write several archives in turn, each starting at byte 0 of the same
    // path.
    auto file = File::Open(archive_, O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_TRUE(file.has_value());
    return std::move(*file);
  }

  // Writes `items` in chunks of `chunk` bytes, each announced with its size.
  void WriteArchive(const std::vector<Item>& items, const ZipLimits& limits = {},
                    std::size_t chunk = 64 * 1024) {
    // The file is declared before the writer that borrows it, so it is destroyed after the writer.
    // A failed ASSERT in this helper leaves only the helper; the calling test goes on.
    File file = Create();
    ZipWriter zip(file, limits);
    for (const Item& item : items) {
      ASSERT_TRUE(zip.BeginEntry(item.name, item.data.size()));
      // An empty item gets no Write call at all, which covers EndEntry directly after BeginEntry.
      // With the default chunk, 150000 bytes go out as 65536, 65536 and 18928.
      for (std::size_t at = 0; at < item.data.size(); at += chunk) {
        ByteView piece = ByteView(item.data).subspan(at, std::min(chunk, item.data.size() - at));
        ASSERT_TRUE(zip.Write(piece));
      }
      ASSERT_TRUE(zip.EndEntry());
    }
    ASSERT_TRUE(zip.Finish());
  }

  // Python's view of the archive; also checks every entry's bytes against
  // `items`, in order.
  json ReadBack(const std::vector<Item>& items) {
    fs::path script = home_.Root() / "read_back.py";
    testsupport::WriteFileText(script, std::string(kReadBack));
    fs::path out = home_.Root() / "contents";
    // Clears what an earlier call in the same test extracted, so that stale files cannot stand in
    // for missing ones.
    fs::remove_all(out);
    fs::create_directories(out);
    Output result = RunCommand("python3 " + Quote(script) + " " + Quote(archive_) + " " + Quote(out));
    EXPECT_EQ(result.status, 0) << result.text;
    // Output of a failed run may not be JSON, and parsing it would throw instead of showing the
    // message reported above.
    if (result.status != 0) return json::object();
    json parsed = json::parse(result.text);
    EXPECT_EQ(parsed["entries"].size(), items.size());
    // Bounded by both counts, so a wrong number of entries is reported above without indexing past
    // either list.
    for (std::size_t i = 0; i < items.size() && i < parsed["entries"].size(); ++i) {
      EXPECT_EQ(parsed["entries"][i]["name"], items[i].name);
      // The extracted files are numbered by position because two entries may share a name.
      EXPECT_TRUE(ReadAll(out / std::to_string(i)) == items[i].data) << "entry " << i;
    }
    return parsed;
  }

  void ExpectUnzipAccepts() {
    Output result = RunCommand("unzip -t " + Quote(archive_));
    EXPECT_EQ(result.status, 0) << result.text;
    // The success message is required as well as the exit code.
    EXPECT_NE(result.text.find("No errors detected"), std::string::npos) << result.text;
  }

  // zipinfo -v, one map of "field: value" per central directory entry.
  std::vector<std::map<std::string, std::string>> ZipinfoEntries() {
    Output result = RunCommand("zipinfo -v " + Quote(archive_));
    EXPECT_EQ(result.status, 0) << result.text;
    std::vector<std::map<std::string, std::string>> entries;
    std::istringstream lines(result.text);
    std::string line;
    while (std::getline(lines, line)) {
      // A heading opens a new map, and the lines after it fill that map. Whatever comes before the
      // first heading is skipped below because there is no map yet.
      if (line.starts_with("Central directory entry #")) {
        entries.emplace_back();
        continue;
      }
      // Only the first colon separates, so a value may hold colons itself, as the time in "1980
      // 000 0 00:00:00" does.
      std::size_t colon = line.find(':');
      if (entries.empty() || colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      key.erase(0, key.find_first_not_of(' '));
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // emplace keeps the first value if a field name occurs again within an entry.
      entries.back().emplace(key, value);
    }
    return entries;
  }

  bool ArchiveHolds(std::uint32_t signature) {
    Bytes bytes = ReadAll(archive_);
    // ZIP stores numbers low byte first, so 0x06064b50 is searched for as 50 4b 06 06. The search
    // runs over the whole file, entry data included.
    std::uint8_t sig[4] = {static_cast<std::uint8_t>(signature), static_cast<std::uint8_t>(signature >> 8),
                           static_cast<std::uint8_t>(signature >> 16),
                           static_cast<std::uint8_t>(signature >> 24)};
    return std::search(bytes.begin(), bytes.end(), sig, sig + 4) != bytes.end();
  }
};

// Signatures of the ZIP64 end of central directory record and of its locator, both expected only
// when a classic end field overflows.
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;

TEST_F(ZipWriterTest, ArchiveIsAcceptedByTheCheckersWithOurFieldValues) {
  std::vector<Item> items = {
      {"photo.jpg", Noise(150000, 1)},
      {"notes.txt", Text(20000)},  // compressed, whatever the entry before it was
      {"empty.txt", {}},
      {"notes.txt", Text(33)},  // the same name twice is allowed
  };
  WriteArchive(items);
  ExpectUnzipAccepts();

  json archive = ReadBack(items);
  EXPECT_EQ(archive["comment"], "");
  for (const json& entry : archive["entries"]) {
    SCOPED_TRACE(entry.dump());
    // Comparing the whole value shows that the descriptor bit is set and also that the UTF-8 bit
    // is not.
    EXPECT_EQ(entry["flag_bits"], 0x08);
    EXPECT_EQ(entry["compress_type"], 8);
    EXPECT_EQ(entry["create_version"], 20);
    EXPECT_EQ(entry["create_system"], 0);
    EXPECT_EQ(entry["extract_version"], 20);
    // A DOS date of zero reads as year 1980, month 0, day 0, because its year field counts from
    // 1980.
    EXPECT_EQ(entry["date_time"], json::array({1980, 0, 0, 0, 0, 0}));
    EXPECT_EQ(entry["extra"], "");
    EXPECT_EQ(entry["comment"], "");
    EXPECT_EQ(entry["external_attr"], 0);
    EXPECT_EQ(entry["internal_attr"], 0);
  }
  // 20000 bytes must shrink to under a tenth, although the noise entry just before gave the writer
  // reason to stop compressing.
  EXPECT_LT(archive["entries"][1]["compress_size"], 2000);

  auto entries = ZipinfoEntries();
  ASSERT_EQ(entries.size(), items.size());
  // Not const, because the map's operator[] inserts missing keys. A field that zipinfo did not
  // print then compares as an empty string and fails the check.
  for (auto& entry : entries) {
    EXPECT_EQ(entry["version of encoding software"], "2.0");
    EXPECT_EQ(entry["minimum software version required to extract"], "2.0");
    EXPECT_EQ(entry["compression method"], "deflated");
    EXPECT_EQ(entry["extended local header"], "yes");
    EXPECT_EQ(entry["file last modified on (DOS date/time)"], "1980 000 0 00:00:00");
    EXPECT_EQ(entry["length of extra field"], "0 bytes");
    EXPECT_EQ(entry["length of file comment"], "0 characters");
    EXPECT_EQ(entry["non-MSDOS external file attributes"], "000000 hex");
  }
  EXPECT_FALSE(ArchiveHolds(kZip64End));
  EXPECT_FALSE(ArchiveHolds(kZip64Locator));
}

TEST_F(ZipWriterTest, Utf8FlagOnlyForNamesOutsidePrintableAscii) {
  // Space and tilde are the two ends of printable ASCII, 0x20 and 0x7E. The tab lies below that
  // range and 0x7F just above it, so plain ASCII control characters need the flag too.
  const std::pair<std::string, bool> names[] = {
      {"Trip 2024 (1).jpg", false},
      {" !~tilde and space~! ", false},
      {"K\xC3\xB6ln.jpg", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", true},
      {"\xF0\x9F\x98\x80.png", true},
      {"tab\there.txt", true},
      {"del\x7f.txt", true},
  };
  std::vector<Item> items;
  for (const auto& [name, utf8] : names) items.push_back({name, Text(10)});
  WriteArchive(items);
  ExpectUnzipAccepts();
  json archive = ReadBack(items);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    int flags = archive["entries"][i]["flag_bits"];
    EXPECT_EQ((flags & 0x800) != 0, names[i].second) << names[i].first;
    // With the UTF-8 bit masked out, just the descriptor bit may remain, whatever the name.
    EXPECT_EQ(flags & ~0x800, 0x08) << names[i].first;
  }
}

TEST_F(ZipWriterTest, EmptyArchiveIsJustTheEndRecord) {
  WriteArchive({});
  // The end record's signature, followed by 18 zero bytes for its counts, directory size and
  // offset, and comment length: 22 bytes in all.
  Bytes expected = {0x50, 0x4b, 0x05, 0x06};
  expected.resize(22, 0);
  EXPECT_EQ(ReadAll(archive_), expected);
  json archive = ReadBack({});
  EXPECT_TRUE(archive["entries"].empty());
}

TEST_F(ZipWriterTest, LargeIncompressibleEntryStreamsInBoundedMemory) {
  // The input is built before the allocation record is reset; its own 12 MiB buffer would
  // otherwise break the 2 MiB bound.
  std::vector<Item> items = {{"clip.mp4", Noise(12 * 1024 * 1024 + 123, 7)}, {"after.txt", Text(5000)}};
  // Streaming buffers no entry: no single allocation comes near its size.
  testsupport::ResetLargestAllocation();
  WriteArchive(items, {}, 1024 * 1024);
  EXPECT_LT(testsupport::LargestAllocation(), std::size_t{2} * 1024 * 1024);

  ExpectUnzipAccepts();
  json archive = ReadBack(items);
  // For these 12583035 bytes the allowance below is 12583 bytes, while five bytes per 64 KiB block
  // add up to less than 1000.
  std::uint64_t size = items[0].data.size();
  std::uint64_t compressed = archive["entries"][0]["compress_size"];
  // Stored Deflate blocks cost five bytes in 64 KiB.
  EXPECT_LE(compressed, size + size / 1000);
  EXPECT_EQ(archive["entries"][0]["flag_bits"], 0x08);
  EXPECT_EQ(archive["entries"][0]["extract_version"], 20);
}

TEST_F(ZipWriterTest, TextAfterIncompressibleDataIsStillCompressed) {
  // Media followed by text in one entry: giving up on compression for the
  // first part must not last for the rest of the entry.
  Bytes mixed = Noise(6 * 1024 * 1024, 3);
  Bytes text = Text(24 * 1024 * 1024);
  mixed.insert(mixed.end(), text.begin(), text.end());
  // Both parts share one entry, so the return to compression has to happen between Write calls and
  // not at BeginEntry.
  std::vector<Item> items = {{"mixed.bin", mixed}};
  WriteArchive(items, {}, 1024 * 1024);
  ExpectUnzipAccepts();
  json archive = ReadBack(items);
  // The bound is 6 MiB plus half of 24 MiB, 18 MiB in all. Storing everything to the end would
  // take about 30 MiB and fail.
  std::uint64_t compressed = archive["entries"][0]["compress_size"];
  // Noise stored as it is, and most of the text shrinking to a few percent.
  EXPECT_LT(compressed, 6 * 1024 * 1024 + text.size() / 2);
}

TEST_F(ZipWriterTest, Zip64ForTheSizesAndOffsetsThatNeedIt) {
  // With the classic limit lowered to 1000 bytes: the first entry starts at
  // offset 0 and is small (classic); the second is announced large (ZIP64
  // sizes); the third is small but starts past the limit (ZIP64 offset only).
  ZipLimits limits;
  // Only the writer's threshold moves. The fields keep their real widths, so ordinary readers
  // still understand the archive.
  limits.field32 = 1000;
  std::vector<Item> items = {{"small.txt", Text(100)}, {"large.bin", Noise(5000, 2)}, {"late.txt", Text(50)}};
  WriteArchive(items, limits);
  ExpectUnzipAccepts();
  json archive = ReadBack(items);
  const json& entries = archive["entries"];

  EXPECT_EQ(entries[0]["extract_version"], 20);
  EXPECT_EQ(entries[0]["create_version"], 20);
  EXPECT_EQ(entries[0]["extra"], "");

  // Central extra: id 1, 16 bytes, uncompressed size then compressed size.
  std::uint64_t compressed = entries[1]["compress_size"];
  EXPECT_EQ(entries[1]["extract_version"], 45);
  EXPECT_EQ(entries[1]["create_version"], 45);
  EXPECT_EQ(entries[1]["file_size"], 5000);
  std::string sizes = entries[1]["extra"];
  char expected[64];
  // Numbers appear low byte first: 5000 is 0x1388 and prints as 8813, followed by six zero bytes
  // to fill eight. The leading 01001000 is id 1 and length 16.
  std::snprintf(expected, sizeof expected, "01001000%02x%02x000000000000%02x%02x%02x%02x00000000",
                5000 & 0xff, 5000 >> 8, static_cast<unsigned>(compressed & 0xff),
                static_cast<unsigned>((compressed >> 8) & 0xff),
                static_cast<unsigned>((compressed >> 16) & 0xff),
                static_cast<unsigned>((compressed >> 24) & 0xff));
  EXPECT_EQ(sizes, expected);

  // Only the offset: id 1, 8 bytes.
  EXPECT_EQ(entries[2]["extract_version"], 45);
  std::uint64_t offset = entries[2]["header_offset"];
  // The 5000 bytes of noise before this entry do not shrink, which puts its header past the limit
  // of 1000.
  EXPECT_GE(offset, 1000);
  EXPECT_EQ(std::string(entries[2]["extra"]).substr(0, 8), "01000800");
  // 24 hex digits are 12 bytes: four for id and length, eight for the offset. Sizes are absent
  // because they fit their classic fields.
  EXPECT_EQ(std::string(entries[2]["extra"]).size(), 24);

  // The ZIP64 entry's local header carries the extra field too, with both
  // sizes zero since they follow the data; the small entry's carries none.
  Bytes bytes = ReadAll(archive_);
  std::uint64_t local = entries[1]["header_offset"];
  // Reads a little-endian field at an absolute file position; the header checks below add a
  // field's place within the header to the header's offset.
  auto u16 = [&](std::size_t at) { return bytes[at] | bytes[at + 1] << 8; };
  auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
  EXPECT_EQ(u16(local + 4), 45);
  // Zero because the CRC is known only after the data has gone out; the data descriptor carries
  // it.
  EXPECT_EQ(u32(local + 14), 0u);           // CRC-32
  EXPECT_EQ(u32(local + 18), 0xFFFFFFFFu);  // sizes: see the extra field
  EXPECT_EQ(u32(local + 22), 0xFFFFFFFFu);
  EXPECT_EQ(u16(local + 28), 20);
  // The fixed part of a local header is 30 bytes and the name "large.bin" takes 9, so the 20 bytes
  // of extra field start at 39.
  Bytes localExtra(bytes.begin() + static_cast<long>(local + 30 + 9),
                   bytes.begin() + static_cast<long>(local + 30 + 9 + 20));
  Bytes expectedExtra = {0x01, 0x00, 0x10, 0x00};
  expectedExtra.resize(20, 0);
  EXPECT_EQ(localExtra, expectedExtra);
  // The first header starts at offset 0, so 28 is directly the position of its extra field length.
  EXPECT_EQ(u16(28), 0);

  auto info = ZipinfoEntries();
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0]["minimum software version required to extract"], "2.0");
  EXPECT_EQ(info[1]["minimum software version required to extract"], "4.5");
  EXPECT_EQ(info[2]["minimum software version required to extract"], "4.5");

  // The central directory itself starts past the limit.
  EXPECT_TRUE(ArchiveHolds(kZip64End));
  EXPECT_TRUE(ArchiveHolds(kZip64Locator));
}

TEST_F(ZipWriterTest, Zip64EndRecordsOnlyFromTheEntryCountLimitOn) {
  ZipLimits limits;
  limits.entryCount = 3;
  // One count just below the limit and one exactly on it, since reaching the limit is already
  // enough for ZIP64.
  for (std::size_t count : {2u, 3u}) {
    SCOPED_TRACE(count);
    std::vector<Item> items;
    for (std::size_t i = 0; i < count; ++i) items.push_back({"f" + std::to_string(i), Text(10 + i)});
    WriteArchive(items, limits);
    ExpectUnzipAccepts();
    json archive = ReadBack(items);
    // The number of entries concerns the end records alone, so the entries themselves stay at
    // version 2.0.
    for (const json& entry : archive["entries"]) EXPECT_EQ(entry["extract_version"], 20);
    EXPECT_EQ(ArchiveHolds(kZip64End), count == 3);
    EXPECT_EQ(ArchiveHolds(kZip64Locator), count == 3);
    // The classic record's counts read 0xFFFF exactly when they overflow.
    Bytes bytes = ReadAll(archive_);
    // Without an archive comment the classic end record is the last 22 bytes of the file, and its
    // total entry count sits at offset 10.
    std::size_t end = bytes.size() - 22;
    EXPECT_EQ(bytes[end + 10] | bytes[end + 11] << 8, count == 3 ? 0xFFFF : 2);
  }
}

TEST_F(ZipWriterTest, EntryThatOutgrowsAClassicHeaderIsRefusedAndLeftOut) {
  ZipLimits limits;
  limits.field32 = 1000;
  File file = Create();
  ZipWriter zip(file, limits);
  ASSERT_TRUE(zip.BeginEntry("first.txt", 10));
  ASSERT_TRUE(zip.Write(Text(10)));
  ASSERT_TRUE(zip.EndEntry());
  // Announced as 10 bytes, the entry gets a classic header, which is already fixed when the data
  // turns out longer.
  ASSERT_TRUE(zip.BeginEntry("liar.bin", 10));
  ASSERT_TRUE(zip.Write(Text(500)));
  // 500 bytes are in already and 600 more make 1100, past the limit of 1000. The first 500 were
  // accepted although they exceed the announced 10: only crossing the limit is refused.
  auto refused = zip.Write(Noise(600, 4));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ErrZipUsage);
  // Beginning the next entry drops the one that could not be completed.
  ASSERT_TRUE(zip.BeginEntry("next.txt", 20));
  ASSERT_TRUE(zip.Write(Text(20)));
  ASSERT_TRUE(zip.EndEntry());
  ASSERT_TRUE(zip.Finish());
  ExpectUnzipAccepts();
  // ReadBack also compares the number of entries, so this shows that the refused entry is not
  // listed.
  ReadBack({{"first.txt", Text(10)}, {"next.txt", Text(20)}});
}

TEST_F(ZipWriterTest, MisuseIsRefused) {
  File file = Create();
  ZipWriter zip(file);
  // The error is read only after the status is known to be a failure, so a call that wrongly
  // succeeds gives false here.
  auto usage = [](const Status& status) { return !status && status.error() == ErrZipUsage; };
  EXPECT_TRUE(usage(zip.Write(Text(3))));
  EXPECT_TRUE(usage(zip.EndEntry()));
  // A name's length is stored in 16 bits, so 65535 bytes is the most the format can hold.
  EXPECT_TRUE(usage(zip.BeginEntry(std::string(70000, 'a'), 1)));
  ASSERT_TRUE(zip.BeginEntry("open.txt", 3));
  // The refusal must leave the entry open and the writer usable, as the two successful calls after
  // it show.
  EXPECT_TRUE(usage(zip.Finish()));
  // Three bytes were announced and none written; an entry that stays below its announced size is
  // accepted.
  ASSERT_TRUE(zip.EndEntry());
  ASSERT_TRUE(zip.Finish());
  EXPECT_TRUE(usage(zip.Finish()));
  EXPECT_TRUE(usage(zip.BeginEntry("late.txt", 1)));
  file.Close();
  // Read last, so the refused calls before and after Finish are shown not to have damaged the
  // archive.
  ExpectUnzipAccepts();
}

TEST_F(ZipWriterTest, WriteFailureEndsTheArchive) {
  // Called just to make the file exist, since the read-only open below does not create it. Writing
  // through a read-only descriptor then fails whatever rights the test runs with.
  Create();
  auto readOnly = File::Open(archive_, O_RDONLY);
  ASSERT_TRUE(readOnly);
  ZipWriter zip(*readOnly);
  ASSERT_TRUE(zip.BeginEntry("big.bin", 1 << 20));
  // The output is buffered, so the failure shows once a buffer's worth is out.
  Status failed = Ok();
  // Noise cannot be compressed away into the buffer, so up to 2 MiB of it forces real writes. The
  // loop stops at the first failure.
  for (int i = 0; i < 8 && failed; ++i) failed = zip.Write(Noise(256 * 1024, static_cast<unsigned>(i)));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error(), ErrZipUsage);
  auto later = zip.EndEntry();
  ASSERT_FALSE(later);
  // The first failure is kept and returned again, so a caller that looks only at a later call
  // still learns the cause.
  EXPECT_EQ(later.error(), failed.error());
  EXPECT_FALSE(zip.Finish());
}

// Writes a real entry of more than 4 GiB (zeros, so the archive stays small)
// and lets both checkers read it. Minutes of CPU: only with
// NIVRA_LARGE_TESTS=1.
TEST_F(ZipWriterTest, RealZip64EntryOverFourGiB) {
  if (std::getenv("NIVRA_LARGE_TESTS") == nullptr) GTEST_SKIP() << "set NIVRA_LARGE_TESTS=1";
  // 4294979641 bytes, just past what a 32-bit size field can hold.
  const std::uint64_t size = (std::uint64_t{1} << 32) + 12345;
  Bytes zeros(8 * 1024 * 1024, 0);
  {
    // The inner scope ends the writer and closes the file before the checkers open it.
    File file = Create();
    ZipWriter zip(file);
    ASSERT_TRUE(zip.BeginEntry("small.txt", 5));
    ASSERT_TRUE(zip.Write(Text(5)));
    ASSERT_TRUE(zip.EndEntry());
    // The true size is announced, so ZIP64 sizes are chosen before the first byte goes out.
    ASSERT_TRUE(zip.BeginEntry("huge.bin", size));
    // 512 full chunks of 8 MiB make up the 4 GiB, and a last piece of 12345 bytes follows.
    for (std::uint64_t left = size; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      ASSERT_TRUE(zip.Write(ByteView(zeros).first(n)));
      left -= n;
    }
    ASSERT_TRUE(zip.EndEntry());
    ASSERT_TRUE(zip.Finish());
  }
  ExpectUnzipAccepts();
  // Reads in 16 MiB pieces so that Python does not hold the entry in memory either. Reading to the
  // end also makes zipfile check the CRC-32.
  Output result = RunCommand("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                      "i=z.getinfo('huge.bin'); print(i.file_size, i.extract_version); "
                      "f=z.open(i); n=0\nwhile True:\n  b=f.read(1<<24)\n  if not b: break\n"
                      "  assert b.count(0)==len(b); n+=len(b)\nprint(n)\" " +
                      Quote(archive_));
  EXPECT_EQ(result.status, 0) << result.text;
  // The size appears twice: first as the directory states it, next to version 45, then as counted
  // from the decompressed data.
  EXPECT_EQ(result.text, std::to_string(size) + " 45\n" + std::to_string(size) + "\n");
}

}  // namespace
}  // namespace nivra::filestoreutils
