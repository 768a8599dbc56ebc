#include "backend/core/modules/filestore/filestoreutils/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace nivra::filestoreutils {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;

constexpr std::uint16_t kVersionClassic = 20;  // 2.0: Deflate, data descriptor
constexpr std::uint16_t kVersionZip64 = 45;    // 4.5: ZIP64 records
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
constexpr std::uint16_t kFlagUtf8Name = 1 << 11;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

// Large enough that the file sees few, big writes; small enough not to matter.
constexpr std::size_t kBufferSize = 256 * 1024;
// zlib counts its input in 32-bit units.
constexpr std::size_t kMaxDeflateInput = std::size_t{1} << 30;

// How compression is judged (see kZipWorthwhileSaving): over windows of
// this much input. After a window that did not pay, input is stored for a
// stretch that doubles each time compression is tried and fails again, up
// to a limit: a long video is then compressed in one part in 256 of it, and
// compressible data that follows waits at most one stretch to be noticed.
constexpr std::uint64_t kProbeWindow = 64 * 1024;
constexpr std::uint64_t kFirstStoreStretch = 4 * 1024 * 1024;
constexpr std::uint64_t kLongestStoreStretch = 16 * 1024 * 1024;

void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Put64(Bytes& out, std::uint64_t v) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutText(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

bool IsPrintableAscii(std::string_view name) {
  return std::ranges::all_of(name, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::uint16_t Flags(std::string_view name) {
  return IsPrintableAscii(name) ? kFlagDataDescriptor : kFlagDataDescriptor | kFlagUtf8Name;
}

// zlib's bound on the compressed size of `size` bytes; beyond what zlib can
// count (32-bit platforms) no classic field could hold it anyway.
std::uint64_t CompressedBound(z_stream& stream, std::uint64_t size) {
  if (size > std::numeric_limits<uLong>::max()) return std::numeric_limits<std::uint64_t>::max();
  return deflateBound(&stream, static_cast<uLong>(size));
}

}  // namespace

struct ZipWriter::Deflater {
  z_stream stream{};
  bool ready = false;
  bool storing = false;              // at level 0 for the current stretch
  std::uint64_t untilDecision = 0;   // input left before compression is judged
  std::uint64_t windowStart = 0;     // compressed size when the window began
  std::uint64_t storeStretch = kFirstStoreStretch;
};

ZipWriter::ZipWriter(File& out) : ZipWriter(out, ZipLimits{}) {}

ZipWriter::ZipWriter(File& out, const ZipLimits& limits)
    : out_(out), limits_(limits), deflater_(std::make_unique<Deflater>()), buffer_(kBufferSize) {
  // Raw deflate (negative window bits): ZIP frames the data itself.
  if (deflateInit2(&deflater_->stream, limits_.level, Z_DEFLATED, -MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    failure_ = Error("failed to set up deflate");
    return;
  }
  deflater_->ready = true;
  auto start = out_.Position();
  if (!start) {
    failure_ = start.error();
    return;
  }
  position_ = *start;
}

ZipWriter::~ZipWriter() {
  if (deflater_->ready) deflateEnd(&deflater_->stream);
}

Status ZipWriter::Broken(Error error) {
  failure_ = error;
  return Fail(std::move(error));
}

Status ZipWriter::Flush() {
  if (used_ == 0) return Ok();
  Status written = out_.WriteAll(ByteView(buffer_.data(), used_));
  if (!written) return Broken(written.error());
  used_ = 0;
  return Ok();
}

Status ZipWriter::Emit(ByteView bytes) {
  while (!bytes.empty()) {
    if (used_ == buffer_.size()) {
      if (Status flushed = Flush(); !flushed) return flushed;
    }
    std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    position_ += n;
    bytes = bytes.subspan(n);
  }
  return Ok();
}

// Compresses straight into the output buffer. `mode` is zlib's flush:
// Z_NO_FLUSH, Z_BLOCK to push out everything consumed so far, or Z_FINISH
// to end the stream after `data`.
Status ZipWriter::Deflate(ByteView data, int mode) {
  z_stream& stream = deflater_->stream;
  do {
    std::size_t piece = std::min(data.size(), kMaxDeflateInput);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(piece);
    data = data.subspan(piece);
    int flush = data.empty() ? mode : Z_NO_FLUSH;
    for (;;) {
      if (used_ == buffer_.size()) {
        if (Status flushed = Flush(); !flushed) return flushed;
      }
      std::size_t room = buffer_.size() - used_;
      stream.next_out = buffer_.data() + used_;
      stream.avail_out = static_cast<uInt>(room);
      int rc = deflate(&stream, flush);
      std::size_t produced = room - stream.avail_out;
      used_ += produced;
      position_ += produced;
      open_->compressedSize += produced;
      if (rc == Z_STREAM_ERROR) return Broken(Error("deflate failed"));
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) break;
      } else if (stream.avail_in == 0 && stream.avail_out != 0) {
        break;
      }
    }
  } while (!data.empty());
  return Ok();
}

Status ZipWriter::SetLevel(int level) {
  // Everything consumed so far goes out under the old level first, so that
  // zlib's own flush inside deflateParams has nothing left to do.
  if (Status flushed = Deflate({}, Z_BLOCK); !flushed) return flushed;
  if (used_ == buffer_.size()) {
    if (Status flushed = Flush(); !flushed) return flushed;
  }
  z_stream& stream = deflater_->stream;
  std::size_t room = buffer_.size() - used_;
  stream.next_out = buffer_.data() + used_;
  stream.avail_out = static_cast<uInt>(room);
  int rc = deflateParams(&stream, level, Z_DEFAULT_STRATEGY);
  std::size_t produced = room - stream.avail_out;
  used_ += produced;
  position_ += produced;
  open_->compressedSize += produced;
  if (rc != Z_OK) return Broken(Error("failed to change deflate level"));
  return Ok();
}

// Called at the end of each judged stretch of input: keep compressing,
// switch to stored blocks, or try compression again.
Status ZipWriter::Adapt() {
  Deflater& d = *deflater_;
  if (d.storing) {
    if (Status set = SetLevel(limits_.level); !set) return set;
    d.storing = false;
    d.untilDecision = kProbeWindow;
    d.windowStart = open_->compressedSize;
    return Ok();
  }
  if (Status flushed = Deflate({}, Z_BLOCK); !flushed) return flushed;
  auto produced = static_cast<double>(open_->compressedSize - d.windowStart);
  if (produced <= (1.0 - kZipWorthwhileSaving) * static_cast<double>(kProbeWindow)) {
    d.storeStretch = kFirstStoreStretch;
    d.untilDecision = kProbeWindow;
    d.windowStart = open_->compressedSize;
    return Ok();
  }
  if (Status set = SetLevel(0); !set) return set;
  d.storing = true;
  d.untilDecision = d.storeStretch;
  d.storeStretch = std::min(d.storeStretch * 2, kLongestStoreStretch);
  return Ok();
}

Status ZipWriter::BeginEntry(std::string_view name, std::uint64_t expectedSize) {
  if (failure_) return Fail(*failure_);
  if (finished_) return Fail(Error::Describe(ErrZipUsage, "zip archive already finished"));
  if (name.size() > kMax16) return Fail(Error::Describe(ErrZipUsage, "zip entry name too long"));

  // An entry still open could not be completed: it stays out of the
  // central directory.
  open_.reset();
  Deflater& d = *deflater_;
  deflateReset(&d.stream);
  if (d.storing) {
    // Nothing has been fed since the reset, so this changes no output.
    if (deflateParams(&d.stream, limits_.level, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Broken(Error("failed to change deflate level"));
    }
  }
  d.storing = false;
  d.untilDecision = kProbeWindow;
  d.windowStart = 0;
  d.storeStretch = kFirstStoreStretch;

  Entry entry;
  entry.name = std::string(name);
  entry.offset = position_;
  // Deflate can make incompressible data slightly larger, so the bound on
  // the compressed size decides too.
  entry.zip64Sizes =
      std::max(expectedSize, CompressedBound(deflater_->stream, expectedSize)) >= limits_.field32;

  Bytes header;
  Put32(header, kLocalHeaderSignature);
  Put16(header, EntryNeedsZip64(entry) ? kVersionZip64 : kVersionClassic);
  Put16(header, Flags(name));
  Put16(header, kMethodDeflate);
  Put16(header, 0);  // time
  Put16(header, 0);  // date
  Put32(header, 0);  // CRC-32: in the data descriptor
  // Sizes too; a ZIP64 entry points both at its extra field, which has to
  // hold both and holds zeros for the same reason.
  Put32(header, entry.zip64Sizes ? kMax32 : 0);
  Put32(header, entry.zip64Sizes ? kMax32 : 0);
  Put16(header, static_cast<std::uint16_t>(name.size()));
  Put16(header, entry.zip64Sizes ? 20 : 0);
  PutText(header, name);
  if (entry.zip64Sizes) {
    Put16(header, kZip64ExtraId);
    Put16(header, 16);
    Put64(header, 0);
    Put64(header, 0);
  }
  if (Status emitted = Emit(header); !emitted) return emitted;
  open_ = std::move(entry);
  return Ok();
}

Status ZipWriter::Write(ByteView data) {
  if (failure_) return Fail(*failure_);
  if (!open_) return Fail(Error::Describe(ErrZipUsage, "no zip entry open"));
  if (data.empty()) return Ok();
  Entry& entry = *open_;
  if (!entry.zip64Sizes) {
    // The local header is out already and promised classic sizes; data that
    // breaks that promise is refused before any of it is written.
    std::uint64_t total = entry.uncompressedSize + data.size();
    if (total < entry.uncompressedSize ||
        std::max(total, CompressedBound(deflater_->stream, total)) >= limits_.field32) {
      return Fail(Error::Describe(ErrZipUsage, "zip entry larger than its expected size allows"));
    }
  }
  entry.crc = static_cast<std::uint32_t>(crc32_z(entry.crc, data.data(), data.size()));
  entry.uncompressedSize += data.size();
  if (!limits_.storeIncompressible) return Deflate(data, Z_NO_FLUSH);
  Deflater& d = *deflater_;
  while (!data.empty()) {
    auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), d.untilDecision));
    if (Status deflated = Deflate(data.first(piece), Z_NO_FLUSH); !deflated) return deflated;
    data = data.subspan(piece);
    d.untilDecision -= piece;
    if (d.untilDecision == 0) {
      if (Status adapted = Adapt(); !adapted) return adapted;
    }
  }
  return Ok();
}

Status ZipWriter::EndEntry() {
  if (failure_) return Fail(*failure_);
  if (!open_) return Fail(Error::Describe(ErrZipUsage, "no zip entry open"));
  if (Status finished = Deflate({}, Z_FINISH); !finished) return finished;

  const Entry& entry = *open_;
  // Write() keeps the data within zlib's bound, so this only guards the
  // archive against a bound that did not hold.
  if (!entry.zip64Sizes && entry.compressedSize >= limits_.field32) {
    return Broken(Error::Describe(ErrZipUsage, "zip entry compressed past its classic size"));
  }
  Bytes descriptor;
  Put32(descriptor, kDataDescriptorSignature);
  Put32(descriptor, entry.crc);
  if (entry.zip64Sizes) {
    Put64(descriptor, entry.compressedSize);
    Put64(descriptor, entry.uncompressedSize);
  } else {
    Put32(descriptor, static_cast<std::uint32_t>(entry.compressedSize));
    Put32(descriptor, static_cast<std::uint32_t>(entry.uncompressedSize));
  }
  if (Status emitted = Emit(descriptor); !emitted) return emitted;
  entries_.push_back(std::move(*open_));
  open_.reset();
  return Ok();
}

bool ZipWriter::EntryNeedsZip64(const Entry& entry) const {
  return entry.zip64Sizes || entry.offset >= limits_.field32;
}

void ZipWriter::AppendCentralHeader(Bytes& out, const Entry& entry) const {
  bool zip64Offset = entry.offset >= limits_.field32;
  // The extra field holds exactly the values whose classic field reads
  // 0xFFFFFFFF, in the order sizes, then offset.
  Bytes extra;
  if (entry.zip64Sizes) {
    Put64(extra, entry.uncompressedSize);
    Put64(extra, entry.compressedSize);
  }
  if (zip64Offset) Put64(extra, entry.offset);

  std::uint16_t version = EntryNeedsZip64(entry) ? kVersionZip64 : kVersionClassic;
  Put32(out, kCentralHeaderSignature);
  Put16(out, version);  // made by: high byte 0, MS-DOS, so no attributes apply
  Put16(out, version);  // needed to extract
  Put16(out, Flags(entry.name));
  Put16(out, kMethodDeflate);
  Put16(out, 0);  // time
  Put16(out, 0);  // date
  Put32(out, entry.crc);
  Put32(out, entry.zip64Sizes ? kMax32 : static_cast<std::uint32_t>(entry.compressedSize));
  Put32(out, entry.zip64Sizes ? kMax32 : static_cast<std::uint32_t>(entry.uncompressedSize));
  Put16(out, static_cast<std::uint16_t>(entry.name.size()));
  Put16(out, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
  Put16(out, 0);  // comment length
  Put16(out, 0);  // disk number
  Put16(out, 0);  // internal attributes
  Put32(out, 0);  // external attributes
  Put32(out, zip64Offset ? kMax32 : static_cast<std::uint32_t>(entry.offset));
  PutText(out, entry.name);
  if (!extra.empty()) {
    Put16(out, kZip64ExtraId);
    Put16(out, static_cast<std::uint16_t>(extra.size()));
    out.insert(out.end(), extra.begin(), extra.end());
  }
}

Status ZipWriter::Finish() {
  if (failure_) return Fail(*failure_);
  if (finished_) return Fail(Error::Describe(ErrZipUsage, "zip archive already finished"));
  if (open_) return Fail(Error::Describe(ErrZipUsage, "zip entry still open"));

  std::uint64_t directoryOffset = position_;
  Bytes record;
  for (const Entry& entry : entries_) {
    record.clear();
    AppendCentralHeader(record, entry);
    if (Status emitted = Emit(record); !emitted) return emitted;
  }
  std::uint64_t directorySize = position_ - directoryOffset;
  std::uint64_t count = entries_.size();

  bool countOverflows = count >= limits_.entryCount;
  bool sizeOverflows = directorySize >= limits_.field32;
  bool offsetOverflows = directoryOffset >= limits_.field32;

  record.clear();
  if (countOverflows || sizeOverflows || offsetOverflows) {
    std::uint64_t zip64EndOffset = position_;
    Put32(record, kZip64EndSignature);
    Put64(record, 44);  // size of the rest of this record
    Put16(record, kVersionZip64);
    Put16(record, kVersionZip64);
    Put32(record, 0);  // this disk
    Put32(record, 0);  // disk of the central directory
    Put64(record, count);
    Put64(record, count);
    Put64(record, directorySize);
    Put64(record, directoryOffset);

    Put32(record, kZip64LocatorSignature);
    Put32(record, 0);  // disk of the ZIP64 end record
    Put64(record, zip64EndOffset);
    Put32(record, 1);  // number of disks
  }
  // Only the fields that overflow read as "see the ZIP64 record".
  std::uint16_t count16 = countOverflows ? kMax16 : static_cast<std::uint16_t>(count);
  Put32(record, kEndSignature);
  Put16(record, 0);  // this disk
  Put16(record, 0);  // disk of the central directory
  Put16(record, count16);
  Put16(record, count16);
  Put32(record, sizeOverflows ? kMax32 : static_cast<std::uint32_t>(directorySize));
  Put32(record, offsetOverflows ? kMax32 : static_cast<std::uint32_t>(directoryOffset));
  Put16(record, 0);  // comment length
  if (Status emitted = Emit(record); !emitted) return emitted;
  if (Status flushed = Flush(); !flushed) return flushed;
  finished_ = true;
  return Ok();
}

}  // namespace nivra::filestoreutils
