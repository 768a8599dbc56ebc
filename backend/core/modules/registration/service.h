// Peer registration: the PIN, the sessions it grants, and the user's decision
// on a waiting register request.
#pragma once

#include <string>

#include "backend/utils/genericutil/error.h"

namespace nivra::registration {

class Service {
 public:
  virtual ~Service() = default;
  virtual bool SessionIsValid(const std::string& sessionId) = 0;
  virtual void ForgetSession(const std::string& sessionId) = 0;
  // Clears every session, attempt and the PIN.
  virtual void Lock() = 0;
};

// Answers the peer's HTTP requests; the user's decision reaches it here.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual Status ConfirmRegistration() = 0;
  virtual Status RejectRegistration() = 0;
};

}  // namespace nivra::registration
