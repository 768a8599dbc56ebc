#include "backend/core/modules/transfer/service.h"
#include "backend/core/modules/transfer/transferutils/upload_request.h"
#include "backend/platform/httpserver/jsonbody/bounded_decoder.h"
#include "backend/platform/httpserver/jsonbody/request_body.h"

namespace nivra::transfer {
namespace {

namespace http = platform::http;

// {"sessionId": a UUID} is tens of bytes.
constexpr std::size_t kCloseBodyLimit = 4 << 10;

class handler final : public Handler {
 public:
  handler(std::shared_ptr<nonces::NonceManager> nonceManager, std::shared_ptr<Service> service,
          std::shared_ptr<filestore::Service> fileService, std::int64_t defaultFolder)
      : nonceManager_(std::move(nonceManager)),
        service_(std::move(service)),
        fileService_(std::move(fileService)),
        defaultFolder_(defaultFolder) {}

  http::Response HandlePrepare(http::Request& request) override {
    if (request.Method() != "POST") return http::Response::Text(405, "Method not allowed");
    std::int64_t maxFiles = std::max<std::int64_t>(service_->GetMaxFileCountLimit(), 0);
    auto prepare = jsonbody::DecodeBody<PrepareUploadRequest>(
        request, PrepareUploadBodyLimit(maxFiles),
        [&](std::string_view text) { return ParsePrepareUploadRequest(text, static_cast<std::size_t>(maxFiles)); });
    if (!prepare) {
      const Error& error = prepare.error();
      if (error == jsonbody::ErrBusy) return jsonbody::BusyResponse();
      // More than the receiver takes in one batch, whoever asks.
      if (error == http::ErrBodyTooLarge || error == ErrTooManyFiles) {
        return http::Response::Text(413, "Content too large");
      }
      return http::Response::Text(400, "Invalid request format");
    }
    // The nonce is spent even when the announcement is refused later.
    if (!prepare->Validate() || !nonceManager_->Add(prepare->Nonce)) {
      return http::Response::Text(400, "Invalid request format");
    }
    auto response = service_->PrepareUpload(*prepare);
    if (!response) {
      const Error& error = response.error();
      if (error == ErrContentTooLarge) return http::Response::Text(413, "Content too large");
      if (error == ErrTransferRejected) return http::Response::Text(403, "Rejected");
      if (error == ErrInvalidSession) return http::Response::Text(401, "Invalid session ID");
      if (error == ErrFileIdInUse || error == ErrInvalidFileSize) {
        return http::Response::Text(400, "Invalid request format");
      }
      return http::Response::Text(500, "Failed to prepare upload");
    }
    return http::Response::Json(200, ToJson(*response));
  }

  http::Response HandleUpload(http::Request& request) override {
    if (request.Method() != "PUT") return http::Response::Text(405, "Method not allowed");
    transferutils::UploadRequest upload{request.Query("sessionId"), request.Query("transmissionId"),
                                        request.Query("fileId"), request.Query("nonce")};
    if (!transferutils::ValidateUploadRequest(upload)) return http::Response::Text(400, "Missing required parameters");
    auto transfer = service_->GetTransfer(upload.FileID);
    if (!transfer) return http::Response::Text(404, "Transfer not found");
    if (!nonceManager_->Add(upload.Nonce)) return http::Response::Text(400, "Invalid request");

    http::LimitedReader body(request.Body(), std::max<std::int64_t>(service_->GetMaxFileSizeLimit(), 0));
    auto stored = service_->HandleUpload(upload.SessionID, upload.TransmissionID, upload.FileID, body,
                                         transfer->File.FileName, transfer->File.FileType, defaultFolder_);
    if (!stored) {
      const Error& error = stored.error();
      if (error == ErrTransferNotFound) return http::Response::Text(404, "Transfer not found");
      if (error == ErrInvalidSession) return http::Response::Text(401, "Invalid session");
      if (error == ErrInvalidTransmission) return http::Response::Text(401, "Invalid transmission ID");
      if (error == ErrContentTooLarge) return http::Response::Text(413, "Content too large");
      if (error == ErrTransferCompleted) return http::Response::Text(409, "Transfer already completed");
      if (error == filestore::ErrHashMismatch) return http::Response::Text(406, "File hash mismatch");
      return http::Response::Text(500, "Failed to store file");
    }
    return http::Response::Json(200, {{"success", true}});
  }

  http::Response HandleCloseConnection(http::Request& request) override {
    if (request.Method() != "POST") return http::Response::Text(405, "Method not allowed");
    auto members = jsonbody::DecodeBody<std::vector<std::string>>(
        request, kCloseBodyLimit,
        [](std::string_view text) { return jsonbody::DecodeStringMembers(text, {"sessionId"}); });
    if (!members) {
      if (members.error() == jsonbody::ErrBusy) return jsonbody::BusyResponse();
      return http::Response::Text(400, "Invalid request");
    }
    const std::string& sessionId = (*members)[0];
    if (sessionId.empty()) return http::Response::Text(400, "No sessionID");
    if (!service_->CloseConnection(sessionId)) return http::Response::Text(401, "Invalid session ID");
    return http::Response::Json(200, {{"success", true}});
  }

 private:
  std::shared_ptr<nonces::NonceManager> nonceManager_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<filestore::Service> fileService_;
  std::int64_t defaultFolder_;
};

}  // namespace

std::shared_ptr<Handler> NewHandler(std::shared_ptr<nonces::NonceManager> nonceManager,
                                    std::shared_ptr<Service> service,
                                    std::shared_ptr<filestore::Service> fileService, std::int64_t defaultFolder) {
  return std::make_shared<handler>(std::move(nonceManager), std::move(service), std::move(fileService),
                                   defaultFolder);
}

}  // namespace nivra::transfer
