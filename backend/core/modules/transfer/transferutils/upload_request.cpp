/*
 * Rejects an upload request at its first empty identifier, checked in the order session,
 * transmission, file, so one error names one field.
 */
#include "backend/core/modules/transfer/transferutils/upload_request.h"

namespace nivra::transferutils {

Status ValidateUploadRequest(const UploadRequest& request) {
  if (request.SessionID.empty()) return Fail(Error("sessionId is required"));
  if (request.TransmissionID.empty()) return Fail(Error("transmissionId is required"));
  if (request.FileID.empty()) return Fail(Error("fileId is required"));
  return Ok();
}

}  // namespace nivra::transferutils
