// Turning stored files back into plain files and ZIP archives in the export
// directory. A file's plaintext is authenticated before it appears under its
// final name, and nothing existing is ever overwritten: a new file is written
// under a private temporary name and moved into place with a rename that
// refuses to replace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/base/file.h"
#include "backend/core/database/database.h"
#include "backend/core/modules/auth/authutils/database_key.h"
#include "backend/core/modules/filestore/filestoreutils/records.h"
#include "backend/core/modules/filestore/filestoreutils/zip_writer.h"

namespace nivra::filestoreutils {

inline const Error ErrExportFile{"error exporting file"};
inline const Error ErrDecryptFile{"error decrypting file"};
inline const Error ErrCreateZip{"error creating zip"};
inline const Error ErrAddFileToZip{"error adding file to zip"};
inline const Error ErrNoFreeName{"no free export name"};
// An entry failed after it had begun: the archive cannot be finished.
inline const Error ErrZipDamaged{"zip archive damaged"};

// Candidates tried for one name before giving up.
inline constexpr int kMaxNameCandidates = 10'000;

// The longest name of a directory entry on the file systems we export to
// (ext4, btrfs, XFS, tmpfs: 255 bytes).
inline constexpr std::size_t kMaxNameBytes = 255;

// "Exports" in the user's Documents directory.
Result<std::filesystem::path> GetExportDir();

// ".png" for image/png; "" for the generic binary type; for other image/,
// video/, audio/ and text/ types "." and the subtype; else ".file".
std::string GetFileExtensionFromMimeType(std::string_view mimeType);

// `name` unchanged when it has an extension (a '.' after its last '/' or
// '\'), else with the extension of `detected`, or of `stored` when nothing
// was detected.
std::string EnsureFileExtension(std::string_view name, std::string_view detected, std::string_view stored);

// The stored name's last path element with control bytes replaced by '_', so
// that it can only ever name a file directly inside the export directory.
std::string SafeLastElement(std::string_view storedName);

// A file's export name for a ZIP named after a folder's title: every
// separator and control byte replaced by '_', so that the whole title
// survives; ".zip" appended.
std::string ZipNameForTitle(std::string_view title);

// `name` within `limit` bytes: when longer, its stem is cut at a UTF-8
// character boundary and the extension kept. An extension of half the limit
// or more is no extension worth keeping: then the name is cut at its end.
std::string FitName(std::string_view name, std::size_t limit = kMaxNameBytes);

// The n-th candidate for `name` in `dir`: the name itself for n = 0, else
// "<stem>-<n><extension>"; the stem cut so that every candidate fits
// kMaxNameBytes.
std::filesystem::path CandidateName(const std::filesystem::path& dir, std::string_view name, int n);

// The first candidate nothing exists at; ErrNoFreeName after
// kMaxNameCandidates.
Result<std::filesystem::path> CreateUniqueFilename(const std::filesystem::path& dir, std::string_view name);

// Streams one file's plaintext to `sink` and returns its export name once the
// blob has authenticated. On failure what reached the sink must be discarded.
Result<std::string> decryptAndGetFilename(database::DB& db, std::int64_t fileId,
                                          const authutils::DatabaseKey& key, File& vault,
                                          const std::function<Status(ByteView)>& sink);

Result<std::filesystem::path> ExportSingleFile(database::DB& db, const authutils::DatabaseKey& key,
                                               std::int64_t fileId, File& vault,
                                               const std::filesystem::path& exportDir);

Result<std::filesystem::path> CreateZipFile(database::DB& db, const authutils::DatabaseKey& key,
                                            std::string_view folderName, const std::vector<FileInfo>& files,
                                            File& vault, const std::filesystem::path& exportDir);

Status AddFileToZip(database::DB& db, const authutils::DatabaseKey& key, ZipWriter& zip, File& vault,
                    const FileInfo& file);

}  // namespace nivra::filestoreutils
