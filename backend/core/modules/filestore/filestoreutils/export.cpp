/*
 * Decrypts stored blobs into files of an export directory, singly or gathered in a ZIP archive.
 * Both exports write to a PendingExport under a temporary name and call Place only when all the
 * content is written, so an early return removes the partial file. OpenKeepingHead streams the
 * plaintext to a sink and keeps its start, from which decryptAndGetFilename detects a type and
 * builds the name. The naming helpers reduce a stored name or title to one path element, and
 * CandidateName numbers it when it is taken.
 */
#include "backend/core/modules/filestore/filestoreutils/export.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backend/base/devlog/log.h"
#include "backend/base/name_controls.h"
#include "backend/base/narrow_create.h"
#include "backend/base/scope_guard.h"
#include "backend/core/modules/filestore/filestoreutils/blob.h"
#include "backend/core/modules/filestore/filestoreutils/file_key.h"
#include "backend/core/modules/filestore/filestoreutils/rows.h"
#include "backend/platform/basedir/basedir.h"
#include "backend/platform/mime/mime.h"
#include "backend/platform/random/uuid.h"

namespace nivra::filestoreutils {
namespace {

namespace fs = std::filesystem;

constexpr devlog::Logger log{"filestoreutils"};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Position of the extension's dot in `name`, if any.
std::optional<std::size_t> ExtensionDot(std::string_view name) {
  // Searches from the end, so "a.tar.gz" gives the dot before "gz", and a dot in a directory part
  // is not reached. A leading dot counts too: all of ".profile" is an extension.
  for (std::size_t i = name.size(); i-- > 0;) {
    if (IsSeparator(name[i])) return std::nullopt;
    if (name[i] == '.') return i;
  }
  return std::nullopt;
}

// lstat does not follow links, so a dangling symlink still counts as a taken name.
bool Exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A file of our own in the export directory, under a hidden temporary name,
// removed again unless it is moved into place.
class PendingExport {
 public:
  static Result<PendingExport> Create(const fs::path& dir) {
    auto id = platform::NewUUID();
    if (!id) return Fail(id.error());
    // The temporary file lies in the target directory itself, which keeps the later rename or link
    // within one file system.
    fs::path path = dir / (".nivra-export-" + *id + ".partial");
    auto file = NarrowCreateNew(path);
    if (!file) return Fail(file.error());
    return PendingExport(std::move(path), std::move(*file));
  }

  // The source is marked as placed, or its destructor would unlink the file that now belongs to
  // the new object.
  PendingExport(PendingExport&& other) noexcept
      : path_(std::move(other.path_)), file_(std::move(other.file_)), placed_(std::exchange(other.placed_, true)) {}
  ~PendingExport() {
    if (!placed_) ::unlink(path_.c_str());
  }

  File& file() { return file_; }

  // Closes the file and gives it the first free name among the candidates of
  // `name`; a name taken meanwhile is skipped, never replaced.
  Result<fs::path> Place(const fs::path& dir, std::string_view name) {
    // Closing first lets a write error that surfaces only at close stop the export before the file
    // gets its final name.
    if (auto closed = file_.Close(); !closed) return Fail(closed.error());
    for (int n = 0; n < kMaxNameCandidates; ++n) {
      fs::path target = CandidateName(dir, name, n);
      // The kernel tests the name and renames in one step, so no other process can take the name
      // in between.
      if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        placed_ = true;
        return target;
      }
      int err = errno;
      if (err == EEXIST) continue;
      // File systems without the no-replace rename: a hard link also refuses
      // an existing name.
      if (err == EINVAL || err == ENOSYS) {
        if (::link(path_.c_str(), target.c_str()) == 0) {
          ::unlink(path_.c_str());
          placed_ = true;
          return target;
        }
        if (errno == EEXIST) continue;
        // The failed link set errno anew; its cause is the one to report, not that of the rename.
        err = errno;
      }
      return Fail(SystemError("rename " + path_.string(), err));
    }
    return Fail(ErrNoFreeName);
  }

 private:
  PendingExport(fs::path path, File file) : path_(std::move(path)), file_(std::move(file)) {}

  fs::path path_;
  File file_;
  bool placed_ = false;
};

// The detected type as export names it: empty for the generic binary type.
std::string DetectedType(ByteView head) {
  // An empty result makes EnsureFileExtension fall back to the stored type.
  std::string detected = platform::DetectContentType(head);
  return detected == platform::kGenericBinary ? std::string() : detected;
}

// Streams the blob, keeping its first bytes for the detector.
Status OpenKeepingHead(File& vault, const FileMetadata& file, const authutils::DatabaseKey& key, SecureBytes& head,
                       const std::function<Status(ByteView)>& sink) {
  SecureBytes fileKey = key.Use([&](std::span<const std::uint8_t, 32> bytes) { return GenerateFileKey(file.UUID, bytes); });
  // The sink and head receive plaintext before the tag at the blob's end is checked, so callers
  // may rely on either only when this returns success.
  return OpenBlob(vault, file.Offset, file.Length, fileKey, [&](ByteView plain) -> Status {
    // Fills head across as many pieces as it takes. It appends, so callers start with an empty
    // head.
    if (head.size() < platform::kDetectLimit) {
      std::size_t take = std::min(platform::kDetectLimit - head.size(), plain.size());
      head.insert(head.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return sink ? sink(plain) : Ok();
  });
}

}  // namespace

// Only forms the path; nothing is created here.
Result<fs::path> GetExportDir() {
  auto documents = platform::DocumentsDir();
  if (!documents) return Fail(documents.error());
  return *documents / "Exports";
}

// A type without a known extension lends its subtype if it is image, video, audio or text:
// "image/x-foo" would give ".x-foo". Other unknown types give ".file".
std::string GetFileExtensionFromMimeType(std::string_view mimeType) {
  if (auto known = platform::CanonicalExtension(mimeType)) return *known;
  for (std::string_view prefix : {"image/", "video/", "audio/", "text/"}) {
    if (mimeType.starts_with(prefix)) return "." + std::string(mimeType.substr(prefix.size()));
  }
  return ".file";
}

// A dot already in the name wins over both types, even if it disagrees with the content.
std::string EnsureFileExtension(std::string_view name, std::string_view detected, std::string_view stored) {
  if (ExtensionDot(name)) return std::string(name);
  return std::string(name) + GetFileExtensionFromMimeType(detected.empty() ? stored : detected);
}

// Cuts at either kind of slash: "a/b\c.txt" gives "c.txt". The names "." and ".." would denote
// directories, so ".." becomes "__".
std::string SafeLastElement(std::string_view storedName) {
  std::size_t cut = storedName.find_last_of("/\\");
  std::string name = ReplaceNameControls(cut == std::string_view::npos ? storedName : storedName.substr(cut + 1));
  if (name.empty()) return "_";
  if (name == "." || name == "..") return std::string(name.size(), '_');
  return name;
}

// Unlike SafeLastElement this keeps the whole title and replaces its separators, so "a/b" gives
// "a_b.zip".
std::string ZipNameForTitle(std::string_view title) {
  std::string name = ReplaceNameControls(title);
  for (char& c : name) {
    if (IsSeparator(c)) c = '_';
  }
  if (name.empty()) name = "_";
  if (name == "." || name == "..") name = std::string(name.size(), '_');
  return name + ".zip";
}

// Shortens the stem and keeps the extension: with limit 10, "abcdefghij.txt" becomes "abcdef.txt".
// An extension of half the limit or more is not kept apart, and the name is cut at the limit as a
// whole. Limits count bytes, not characters.
std::string FitName(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  auto dot = ExtensionDot(name);
  std::string_view extension = dot ? name.substr(*dot) : std::string_view();
  if (extension.size() >= limit / 2) extension = {};
  std::size_t cut = limit - extension.size();
  // Back to the first byte of the character the cut falls in.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + std::string(extension);
}

// The number goes before the extension: "photo.jpg" with n = 2 gives "photo-2.jpg". Room for the
// suffix is taken off first, so the result stays within kMaxNameBytes.
fs::path CandidateName(const fs::path& dir, std::string_view name, int n) {
  if (n == 0) return dir / FitName(name);
  const std::string suffix = "-" + std::to_string(n);
  const std::string fitted = FitName(name, kMaxNameBytes - suffix.size());
  std::string_view whole = fitted;
  auto dot = ExtensionDot(whole);
  std::string_view stem = dot ? whole.substr(0, *dot) : whole;
  std::string_view extension = dot ? whole.substr(*dot) : std::string_view();
  return dir / (std::string(stem) + suffix + std::string(extension));
}

// Reserves nothing: the name was free when probed, and whoever creates the file must still handle
// its being taken. PendingExport::Place claims its name instead.
Result<fs::path> CreateUniqueFilename(const fs::path& dir, std::string_view name) {
  for (int n = 0; n < kMaxNameCandidates; ++n) {
    fs::path candidate = CandidateName(dir, name, n);
    if (!Exists(candidate)) return candidate;
  }
  return Fail(ErrNoFreeName);
}

// Runs the whole blob through the sink, which may be null, and returns a name only if it
// authenticated. An error from the sink also comes back as ErrDecryptFile, so callers that need
// the cause record it themselves.
Result<std::string> decryptAndGetFilename(database::DB& db, std::int64_t fileId, const authutils::DatabaseKey& key,
                                          File& vault, const std::function<Status(ByteView)>& sink) {
  auto file = GetFileMetadataByID(db, fileId);
  if (!file) {
    log.Error("error getting filemetadata %v", file.error());
    return Fail(ErrDecryptFile);
  }
  SecureBytes head;
  if (auto opened = OpenKeepingHead(vault, *file, key, head, sink); !opened) {
    log.Error("failed to decrypt file: %w", opened.error());
    return Fail(ErrDecryptFile);
  }
  // Fitting comes last so that an extension just added counts towards the limit.
  return FitName(EnsureFileExtension(SafeLastElement(file->Name), DetectedType(head), file->MimeType));
}

Result<fs::path> ExportSingleFile(database::DB& db, const authutils::DatabaseKey& key, std::int64_t fileId,
                                  File& vault, const fs::path& exportDir) {
  auto pending = PendingExport::Create(exportDir);
  if (!pending) {
    log.Error("failed to create export file: %w", pending.error());
    return Fail(ErrExportFile);
  }
  std::optional<Error> writeError;
  auto name = decryptAndGetFilename(db, fileId, key, vault, [&](ByteView plain) -> Status {
    auto wrote = pending->file().WriteAll(plain);
    if (!wrote) writeError = wrote.error();
    return wrote;
  });
  // Tested before name, which after a failed write holds only the general decryption error.
  if (writeError) {
    log.Error("failed to write to export file: %w", *writeError);
    return Fail(ErrExportFile);
  }
  if (!name) return Fail(name.error());
  auto placed = pending->Place(exportDir, *name);
  if (!placed) {
    log.Error("failed to create export file: %w", placed.error());
    return Fail(ErrExportFile);
  }
  // The file already has its final name, so a failure here is logged and the export still
  // succeeds.
  if (::chmod(placed->c_str(), 0600) != 0) {
    log.Error("Failed to set the permissions of exported file %d: %v", fileId, SystemError("chmod", errno));
  }
  return *placed;
}

// The error tells the caller what state the archive is in: ErrAddFileToZip means nothing was
// written and the next file can follow, ErrZipDamaged that the archive must be given up.
Status AddFileToZip(database::DB& db, const authutils::DatabaseKey& key, ZipWriter& zip, File& vault,
                    const FileInfo& file) {
  // A first pass authenticates the blob and finds the entry's name, so that
  // no unauthenticated byte ever enters the archive.
  auto name = decryptAndGetFilename(db, file.ID, key, vault, nullptr);
  if (!name) {
    log.Error("error adding file to zip %v", name.error());
    return Fail(ErrAddFileToZip);
  }
  auto metadata = GetFileMetadataByID(db, file.ID);
  if (!metadata) {
    log.Error("error adding file to zip %v", metadata.error());
    return Fail(ErrAddFileToZip);
  }
  // A negative size would wrap in the unsigned conversion, -1 becoming 2^64 - 1, so it is raised
  // to 0.
  if (auto begun = zip.BeginEntry(*name, static_cast<std::uint64_t>(std::max<std::int64_t>(file.Size, 0))); !begun) {
    log.Error("failed to create file in ZIP: %w", begun.error());
    return Fail(ErrZipDamaged);
  }
  SecureBytes head;
  std::optional<Error> writeError;
  auto opened = OpenKeepingHead(vault, *metadata, key, head, [&](ByteView plain) -> Status {
    auto wrote = zip.Write(plain);
    if (!wrote) writeError = wrote.error();
    return wrote;
  });
  // From here on the entry has begun: a failure leaves it half written.
  if (writeError) {
    log.Error("failed to write file data to ZIP: %w", *writeError);
    return Fail(ErrZipDamaged);
  }
  if (!opened) {
    // The blob changed between the two passes.
    log.Error("failed to write file data to ZIP: %w", opened.error());
    return Fail(ErrZipDamaged);
  }
  if (auto ended = zip.EndEntry(); !ended) {
    log.Error("failed to write file data to ZIP: %w", ended.error());
    return Fail(ErrZipDamaged);
  }
  return Ok();
}

// Files that fail before their entry begins are logged and left out; the archive is still placed,
// even with no entries at all.
Result<fs::path> CreateZipFile(database::DB& db, const authutils::DatabaseKey& key, std::string_view folderName,
                               const std::vector<FileInfo>& files, File& vault, const fs::path& exportDir) {
  auto pending = PendingExport::Create(exportDir);
  if (!pending) {
    log.Error("failed to create ZIP file: %w", pending.error());
    return Fail(ErrCreateZip);
  }
  // Declared after pending, so the writer is destroyed before the file it was given.
  ZipWriter zip(pending->file());
  for (const FileInfo& file : files) {
    if (auto added = AddFileToZip(db, key, zip, vault, file); !added) {
      log.Error("Failed to add file %d to ZIP: %v", file.ID, added.error());
      if (added.error() == ErrZipDamaged) {
        log.Error("failed to create ZIP file: %w", added.error());
        return Fail(ErrCreateZip);
      }
    }
  }
  // Must precede Place, which closes the file.
  if (auto finished = zip.Finish(); !finished) {
    log.Error("failed to create ZIP file: %w", finished.error());
    return Fail(ErrCreateZip);
  }
  auto placed = pending->Place(exportDir, ZipNameForTitle(folderName));
  if (!placed) {
    log.Error("failed to create ZIP file: %w", placed.error());
    return Fail(ErrCreateZip);
  }
  if (::chmod(placed->c_str(), 0600) != 0) {
    log.Error("Failed to set ZIP file permissions: %v", SystemError("chmod", errno));
  }
  return *placed;
}

}  // namespace nivra::filestoreutils
