// The transfer protocol's wire records and their JSON forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/utils/genericutil/error.h"

namespace nivra::transfer {

inline const Error ErrMandatoryParameter{"mandatory parameter missing"};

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

// Strict decoding: a member of the wrong kind fails the whole request; absent
// and null members stay empty, unknown ones are ignored.
Result<PrepareUploadRequest> DecodePrepareUploadRequest(const nlohmann::json& body);

nlohmann::json ToJson(const FileInfo& file);
nlohmann::json ToJson(const PrepareUploadResponse& response);

}  // namespace nivra::transfer
