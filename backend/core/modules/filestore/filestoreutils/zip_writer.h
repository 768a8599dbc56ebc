// Writes a ZIP archive to an open file as a stream, one entry after another,
// in the one layout our exports use:
//
// - every entry Deflate-compressed (method 8), its CRC-32 and sizes in a data
//   descriptor behind the data (flag bit 3), so an entry of any length goes
//   out without seeking back or holding it in memory;
// - the UTF-8 flag (bit 11) only for names with bytes outside printable ASCII;
// - versions 2.0, DOS date and time zero, no extra field, no comment, no
//   attributes; ZIP64 records (and version 4.5) only for the entries, offsets
//   and counts that do not fit the classic fields.
//
// The writer borrows the file and only ever appends to it from the position
// it had when the writer was made. Memory stays bounded by the compressor's
// state and one output buffer, plus a few dozen bytes per entry for the
// central directory. Entry names are taken as they are (UTF-8 text); two
// entries may have the same name.
//
// An entry that is begun and never ended (because its data could not be
// produced) is left out of the archive: beginning the next entry drops it from
// the central directory, and its bytes stay behind as unreferenced space.
// A failure to write the file ends the archive: every later call returns that
// failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/base/bytes.h"
#include "backend/base/error.h"
#include "backend/base/file.h"

namespace nivra::filestoreutils {

// Misuse of the writer: an entry call without an open entry, Finish with one
// open, anything after Finish, a name longer than the format allows, or an
// entry that grows past the size it was begun with where that size decided
// against ZIP64.
inline const Error ErrZipUsage{"invalid use of zip writer"};

// Compression effort. Photos and videos, most of what we export, are
// compressed already: zlib's fastest level makes them no smaller and still
// runs at a few dozen MB/s on them, some thirty times slower than storing the
// bytes in Deflate's uncompressed blocks, while on text it still takes the
// size to about a fifth. So entries are deflated at kZipDeflateLevel, and
// wherever that stops paying (a stretch of input that shrinks by less than
// kZipWorthwhileSaving) the writer stores the following input as stored
// Deflate blocks, trying compression again after a while in case the data
// changes. The method stays Deflate for every entry either way.
inline constexpr int kZipDeflateLevel = 1;
inline constexpr double kZipWorthwhileSaving = 0.10;

// Where the classic fields end. Tests lower these to exercise the ZIP64
// layout without writing gigabytes.
struct ZipLimits {
  std::uint64_t field32 = 0xFFFFFFFF;  // sizes and offsets at or above need ZIP64
  std::uint64_t entryCount = 0xFFFF;   // this many entries or more need ZIP64
  int level = kZipDeflateLevel;
  bool storeIncompressible = true;  // false: `level` throughout, for measurements
};

class ZipWriter {
 public:
  // Writes sequentially at the file's current position (starts empty).
  explicit ZipWriter(File& out);
  // For tests and measurements only.
  ZipWriter(File& out, const ZipLimits& limits);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts an entry. `expectedSize` is the entry's uncompressed size when
  // known (plaintext size from the database), used only to decide up front
  // whether the entry needs ZIP64 sizes.
  Status BeginEntry(std::string_view name, std::uint64_t expectedSize);
  // Streamed: memory O(chunk), never the whole entry.
  Status Write(ByteView data);
  // Flushes deflate, writes the data descriptor.
  Status EndEntry();
  // Central directory and end records; no entry may be open.
  Status Finish();

 private:
  struct Entry {
    std::string name;
    std::uint64_t offset = 0;  // of the local header
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    bool zip64Sizes = false;  // decided at BeginEntry, shared by both headers
  };
  struct Deflater;

  Status Deflate(ByteView data, int mode);
  Status SetLevel(int level);
  Status Adapt();
  Status Emit(ByteView bytes);
  Status Flush();
  Status Broken(Error error);
  bool EntryNeedsZip64(const Entry& entry) const;
  void AppendCentralHeader(Bytes& out, const Entry& entry) const;

  File& out_;
  ZipLimits limits_;
  std::unique_ptr<Deflater> deflater_;
  Bytes buffer_;                // output not yet written to the file: its first used_ bytes
  std::size_t used_ = 0;
  std::uint64_t position_ = 0;  // file offset of the next byte emitted
  std::optional<Entry> open_;
  std::vector<Entry> entries_;
  std::optional<Error> failure_;
  bool finished_ = false;
};

}  // namespace nivra::filestoreutils
