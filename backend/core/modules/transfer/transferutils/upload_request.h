// The query parameters of an upload and their check.
#pragma once

#include <string>

#include "backend/base/error.h"

namespace nivra::transferutils {

struct UploadRequest {
  std::string SessionID;
  std::string TransmissionID;
  std::string FileID;
  std::string Nonce;
};

// The three identifiers must be there; the nonce is the replay guard's to
// judge.
Status ValidateUploadRequest(const UploadRequest& request);

}  // namespace nivra::transferutils
