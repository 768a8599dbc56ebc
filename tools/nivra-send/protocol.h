// The receiver's wire protocol as a sender sees it: the endpoints, the JSON
// bodies it sends, and the answers it reads back.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/base/error.h"
#include "tools/nivra-send/batch.h"

namespace nivra::send {

inline constexpr std::string_view kPingPath = "/api/v1/ping";
inline constexpr std::string_view kRegisterPath = "/api/v1/register";
inline constexpr std::string_view kPreparePath = "/api/v1/prepare-upload";
inline constexpr std::string_view kUploadPath = "/api/v1/upload";
inline constexpr std::string_view kClosePath = "/api/v1/close-connection";

inline const Error ErrBadAnswer{"unexpected answer from the receiver"};

// 32 bytes from the cryptographic random source in base64. The receiver
// accepts each nonce once, so every request that carries one draws anew.
Result<std::string> NewNonce();

// Percent-encoding of one query value: everything but letters, digits and
// "-._~" is escaped, so base64 nonces and the receiver's identifiers arrive
// unchanged whatever they contain.
std::string QueryEscape(std::string_view value);

nlohmann::json RegisterBody(std::string_view pin, std::string_view nonce);
nlohmann::json PrepareBody(std::string_view title, std::string_view sessionId, std::string_view nonce,
                           std::span<const OutgoingFile> files);
nlohmann::json CloseBody(std::string_view sessionId);

std::string UploadTarget(std::string_view sessionId, std::string_view transmissionId, std::string_view fileId,
                         std::string_view nonce);

// {"sessionId": "..."} from a successful register.
Result<std::string> ParseSessionId(std::string_view body);

// The transmission identifier of every announced file, by our file
// identifier, from a successful prepare-upload; an answer that leaves out an
// announced file is refused.
Result<std::map<std::string, std::string>> ParseTransmissions(std::string_view body,
                                                              std::span<const OutgoingFile> files);

}  // namespace nivra::send
