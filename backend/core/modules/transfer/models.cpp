/*
 * Turns the parsed JSON of a prepare-upload request into records, checks them, and writes records
 * back as JSON. Decoding judges only the kinds of the members, and Validate then judges whether
 * the required ones are there, so a caller needs both, in that order. The body limit is computed
 * here too, from the number of files the receiver takes.
 */
#include "backend/core/modules/transfer/models.h"

#include <algorithm>
#include <limits>

#include "backend/platform/httpserver/jsonbody/request_body.h"

namespace nivra::transfer {
namespace {

// Returns false only for a value of the wrong kind. An absent or null member leaves `out` as it
// was, here the empty default, which Validate can then refuse.
bool ReadString(const nlohmann::json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool ReadInt64(const nlohmann::json& object, const char* key, std::int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // Asked first because is_number_integer is also true for unsigned values. The library stores a
  // non-negative integer as unsigned, so 9223372036854775808 arrives here and is refused instead
  // of wrapping to a negative size.
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return false;
    }
    out = static_cast<std::int64_t>(it->get<std::uint64_t>());
    return true;
  }
  // Negative integers pass; 1.5 is a floating-point value and fails, and so does an integer too
  // large for 64 bits, which the library parses as floating-point.
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

}  // namespace

std::size_t PrepareUploadBodyLimit(std::int64_t maxFileCount) {
  // A quarter of the shared budget holds the largest body and its decoding,
  // about five times the body, so that a few of them fit at once.
  constexpr std::size_t kLargest = platform::http::kSharedBudgetBytes / (4 * 5);
  constexpr auto kMostFiles = static_cast<std::int64_t>((kLargest - kAnnouncementAllowance) / kAnnouncedFileAllowance);
  // Clamped before the multiplication, which therefore cannot overflow. A count of 3 gives 65,536
  // + 3 * 2,048 = 71,680 bytes, and a negative count leaves just the 65,536.
  auto files = static_cast<std::size_t>(std::clamp<std::int64_t>(maxFileCount, 0, kMostFiles));
  return kAnnouncementAllowance + files * kAnnouncedFileAllowance;
}

Status PrepareUploadRequest::Validate() const {
  if (SessionID.empty()) return Fail(Error("sessionId is required"));
  if (Nonce.empty()) return Fail(Error("nonce is required"));
  if (Files.empty()) return Fail(Error("at least one file is required"));
  for (const FileInfo& file : Files) {
    // A size of 0 also stands for one that was absent or null. One incomplete file refuses the
    // whole announcement. The title is not checked, so it may be empty.
    if (file.ID.empty() || file.FileName.empty() || file.Size == 0 || file.SHA256.empty() || file.FileType.empty()) {
      return Fail(ErrMandatoryParameter);
    }
  }
  return Ok();
}

Result<PrepareUploadRequest> DecodePrepareUploadRequest(const nlohmann::json& body) {
  // Also catches text that failed to parse with exceptions off: the library's discarded value is
  // not an object.
  if (!body.is_object()) return Fail(ErrInvalidRequestFormat);
  PrepareUploadRequest request;
  if (!ReadString(body, "title", request.Title) || !ReadString(body, "sessionId", request.SessionID) ||
      !ReadString(body, "nonce", request.Nonce)) {
    return Fail(ErrInvalidRequestFormat);
  }
  auto files = body.find("files");
  // Without "files", or with null, the list stays empty and decoding succeeds; Validate is what
  // refuses it.
  if (files != body.end() && !files->is_null()) {
    if (!files->is_array()) return Fail(ErrInvalidRequestFormat);
    for (const auto& entry : *files) {
      if (!entry.is_object()) return Fail(ErrInvalidRequestFormat);
      FileInfo file;
      if (!ReadString(entry, "id", file.ID) || !ReadString(entry, "fileName", file.FileName) ||
          !ReadInt64(entry, "size", file.Size) || !ReadString(entry, "fileType", file.FileType) ||
          !ReadString(entry, "sha256", file.SHA256)) {
        return Fail(ErrInvalidRequestFormat);
      }
      request.Files.push_back(std::move(file));
    }
  }
  return request;
}

nlohmann::json ToJson(const FileInfo& file) {
  return {{"id", file.ID}, {"fileName", file.FileName}, {"size", file.Size}, {"fileType", file.FileType},
          {"sha256", file.SHA256}};
}

nlohmann::json ToJson(const PrepareUploadResponse& response) {
  // Started as an array so that a response without files is written as [] and not as null.
  nlohmann::json files = nlohmann::json::array();
  for (const auto& file : response.Files) files.push_back({{"id", file.ID}, {"transmissionId", file.TransmissionID}});
  return {{"files", files}};
}

}  // namespace nivra::transfer
