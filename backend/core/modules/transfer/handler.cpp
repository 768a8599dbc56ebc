/*
 * Answers the transfer protocol's three requests: prepare-upload, upload and close-connection.
 * Each handler checks the method, then the body or the query, and only then passes the work to the
 * shared service. An announcement and an upload must each bring a nonce that the shared nonce
 * manager accepts. Upload looks up by file id what the service holds for it, so a peer has to
 * announce its files before it sends them. Most failures become replies through one table indexed
 * by endpoint, with a logged 500 for what the table does not cover.
 */
#include "backend/base/devlog/log.h"
#include "backend/core/modules/transfer/service.h"

#include <array>
#include <string_view>

#include "backend/core/modules/transfer/transferutils/upload_request.h"
#include "backend/platform/httpserver/jsonbody/bounded_decoder.h"
#include "backend/platform/httpserver/jsonbody/request_body.h"

namespace nivra::transfer {
namespace {

namespace http = platform::http;

constexpr devlog::Logger log{"transfer"};

// The values index the text columns of kErrorAnswers, kFailure and kEndpointNames, so a new
// endpoint goes before kEndpoints and needs an entry at the same position in each.
enum Endpoint { kPrepare, kUpload, kClose, kEndpoints };

// Each error's answer to the peer, in one place for the three endpoints. The
// texts are the ones the senders already know, and an endpoint's own text
// for an error may differ from another's: the session refused at upload is
// "Invalid session", at prepare-upload and close-connection "Invalid session
// ID". An empty text: the error is not one of that endpoint's answers.
struct ErrorAnswer {
  // Held by address, so building the table does not read the errors themselves; they are compared
  // only when a request fails.
  const Error* error;
  int status;
  std::array<std::string_view, kEndpoints> text;
};

const ErrorAnswer kErrorAnswers[] = {
    {&ErrInvalidSession, 401, {"Invalid session ID", "Invalid session", "Invalid session ID"}},
    {&ErrInvalidTransmission, 401, {"", "Invalid transmission ID", ""}},
    {&ErrTransferRejected, 403, {"Rejected", "", ""}},
    {&ErrTransferNotFound, 404, {"", "Transfer not found", ""}},
    {&filestore::ErrHashMismatch, 406, {"", "File hash mismatch", ""}},
    {&ErrTransferCompleted, 409, {"", "Transfer already completed", ""}},
    // More than the receiver takes in one batch, whoever asks.
    {&ErrContentTooLarge, 413, {"Content too large", "Content too large", ""}},
    {&http::ErrBodyTooLarge, 413, {"Content too large", "", ""}},
    {&ErrTooManyFiles, 413, {"Content too large", "", ""}},
    {&ErrFileIdInUse, 400, {"Invalid request format", "", ""}},
    {&ErrInvalidFileSize, 400, {"Invalid request format", "", ""}},
};

// What the endpoint answers any other failure with.
constexpr std::string_view kFailure[kEndpoints] = {"Failed to prepare upload", "Failed to store file",
                                                   "Internal server error"};
constexpr std::string_view kEndpointNames[kEndpoints] = {"prepare-upload", "upload", "close-connection"};

// Takes the first row that both matches the error and has a text for this endpoint.
// ErrTransferRejected answers 403 "Rejected" at prepare-upload, but its upload text is empty, so
// there the search runs on to the end and the peer gets 500 "Failed to store file".
http::Response ErrorResponse(Endpoint endpoint, const Error& error) {
  if (error == jsonbody::ErrBusy) return jsonbody::BusyResponse();
  for (const ErrorAnswer& answer : kErrorAnswers) {
    if (*answer.error == error && !answer.text[endpoint].empty()) {
      return http::Response::Text(static_cast<unsigned>(answer.status), answer.text[endpoint]);
    }
  }
  // The peer sees only the endpoint's general text; the actual error goes to the log alone.
  log.Error("%v answered 500: %v", kEndpointNames[endpoint], error);
  return http::Response::Text(500, kFailure[endpoint]);
}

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
    // A negative limit becomes 0 before the cast to std::size_t below, where -1 would turn into a
    // huge count. With 0 the first announced file is already one too many.
    std::int64_t maxFiles = std::max<std::int64_t>(service_->GetMaxFileCountLimit(), 0);
    auto prepare = jsonbody::DecodeBody<PrepareUploadRequest>(
        request, PrepareUploadBodyLimit(maxFiles),
        [&](std::string_view text) { return ParsePrepareUploadRequest(text, static_cast<std::size_t>(maxFiles)); });
    if (!prepare) {
      const Error& error = prepare.error();
      // Only these three keep an answer of their own. Other decoding errors, such as malformed
      // text or nesting that is too deep, get the plain 400 and never reach the logged 500.
      if (error == jsonbody::ErrBusy || error == http::ErrBodyTooLarge || error == ErrTooManyFiles) {
        return ErrorResponse(kPrepare, error);
      }
      return http::Response::Text(400, "Invalid request format");
    }
    // The nonce is spent even when the announcement is refused later.
    if (!prepare->Validate() || !nonceManager_->Add(prepare->Nonce)) {
      // Validate runs first and short-circuits, so an incomplete announcement does not use up its
      // nonce. The peer is not told which of the two checks failed.
      return http::Response::Text(400, "Invalid request format");
    }
    auto response = service_->PrepareUpload(*prepare);
    if (!response) return ErrorResponse(kPrepare, response.error());
    return http::Response::Json(200, ToJson(*response));
  }

  http::Response HandleUpload(http::Request& request) override {
    if (request.Method() != "PUT") return http::Response::Text(405, "Method not allowed");
    transferutils::UploadRequest upload{request.Query("sessionId"), request.Query("transmissionId"),
                                        request.Query("fileId"), request.Query("nonce")};
    if (!transferutils::ValidateUploadRequest(upload)) return http::Response::Text(400, "Missing required parameters");
    // Looked up before the nonce is added, so an unknown file id costs the peer no nonce. The
    // result also supplies the announced name and type used for storing, which the upload request
    // itself does not carry.
    auto transfer = service_->GetTransfer(upload.FileID);
    if (!transfer) return http::Response::Text(404, "Transfer not found");
    // Added before the body is read; an upload that fails after this point does not give its nonce
    // back.
    if (!nonceManager_->Add(upload.Nonce)) return http::Response::Text(400, "Invalid request");

    // Held to the minimum upload rate rather than to the body deadline: a
    // large file on a slow link takes long, a stalled one must not.
    request.ExpectLongBody();
    // The service reads the body through this limit, not from the request directly. A negative
    // setting counts as 0.
    http::LimitedReader body(request.Body(), std::max<std::int64_t>(service_->GetMaxFileSizeLimit(), 0));
    auto stored = service_->HandleUpload(upload.SessionID, upload.TransmissionID, upload.FileID, body,
                                         transfer->File.FileName, transfer->File.FileType, defaultFolder_);
    if (!stored) return ErrorResponse(kUpload, stored.error());
    return http::Response::Json(200, {{"success", true}});
  }

  http::Response HandleCloseConnection(http::Request& request) override {
    if (request.Method() != "POST") return http::Response::Text(405, "Method not allowed");
    auto members = jsonbody::DecodeBody<std::vector<std::string>>(
        request, http::kCloseBodyLimit,
        [](std::string_view text) { return jsonbody::DecodeStringMembers(text, {"sessionId"}); });
    if (!members) {
      // Apart from the busy answer every decoding error is a 400 here, even a body over the limit,
      // which prepare-upload answers with 413.
      if (members.error() == jsonbody::ErrBusy) return ErrorResponse(kClose, members.error());
      return http::Response::Text(400, "Invalid request");
    }
    // The only name asked for above is "sessionId", so its value is at index 0.
    const std::string& sessionId = (*members)[0];
    if (sessionId.empty()) return http::Response::Text(400, "No sessionID");
    // ErrInvalidSession is the one table row with a text for this endpoint, a 401; other failures
    // of the service end as 500 "Internal server error".
    if (auto closed = service_->CloseConnection(sessionId); !closed) return ErrorResponse(kClose, closed.error());
    return http::Response::Json(200, {{"success", true}});
  }

 private:
  std::shared_ptr<nonces::NonceManager> nonceManager_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<filestore::Service> fileService_;
  std::int64_t defaultFolder_;
};

}  // namespace

// Callers get the Handler interface; the class itself stays local to this file.
std::shared_ptr<Handler> NewHandler(std::shared_ptr<nonces::NonceManager> nonceManager,
                                    std::shared_ptr<Service> service,
                                    std::shared_ptr<filestore::Service> fileService, std::int64_t defaultFolder) {
  return std::make_shared<handler>(std::move(nonceManager), std::move(service), std::move(fileService),
                                   defaultFolder);
}

}  // namespace nivra::transfer
