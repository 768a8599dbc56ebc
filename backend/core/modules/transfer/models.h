// The transfer protocol's wire records and their JSON forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/base/error.h"

namespace nivra::transfer {

inline const Error ErrMandatoryParameter{"mandatory parameter missing"};
inline const Error ErrInvalidRequestFormat{"invalid request format"};
// More files in one announcement than the receiver takes.
inline const Error ErrTooManyFiles{"too many files"};

// One announced file.
struct FileInfo {
  std::string ID;
  std::string FileName;
  std::int64_t Size = 0;
  std::string FileType;
  std::string SHA256;
};

struct PrepareUploadRequest {
  std::string Title;
  std::string SessionID;
  std::string Nonce;
  std::vector<FileInfo> Files;

  Status Validate() const;
};

struct FileTransmissionInfo {
  std::string ID;
  std::string TransmissionID;
};

struct PrepareUploadResponse {
  std::vector<FileTransmissionInfo> Files;
};

// The largest prepare-upload body read for an announcement of at most
// `maxFileCount` files. Each file is allowed what its largest legitimate
// announcement takes: a 255-byte name with every byte escaped as \u00XX
// (1,530 bytes), an id of a few dozen characters, a MIME type of up to 127,
// the 64 digits of its digest, a 20-digit size, the member names and some
// indentation: under 2 KiB. The announcement's own members (title, session,
// nonce) get 64 KiB. The count is capped where a body would take more than
// a quarter of the shared budget with its decoding.
inline constexpr std::size_t kAnnouncementAllowance = 64 << 10;
inline constexpr std::size_t kAnnouncedFileAllowance = 2 << 10;
std::size_t PrepareUploadBodyLimit(std::int64_t maxFileCount);

// Strict decoding: a member of the wrong kind fails the whole request; absent
// and null members stay empty, unknown ones are ignored. From a parsed tree,
// which costs tens of times the text: the handler decodes with
// ParsePrepareUploadRequest, and this is what its tests and fuzzing hold it
// to.
Result<PrepareUploadRequest> DecodePrepareUploadRequest(const nlohmann::json& body);

// The same decoding from the body's text as it is parsed, in memory a small
// multiple of the text: ErrTooManyFiles at the first file beyond
// `maxFiles`, jsonbody::ErrBeyondLimits for nesting beyond its limit, and
// ErrMandatoryParameter for a file that lacks one of its members (which
// Validate refuses too).
Result<PrepareUploadRequest> ParsePrepareUploadRequest(std::string_view text, std::size_t maxFiles);

nlohmann::json ToJson(const FileInfo& file);
nlohmann::json ToJson(const PrepareUploadResponse& response);

}  // namespace nivra::transfer
