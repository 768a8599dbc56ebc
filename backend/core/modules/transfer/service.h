// Batches announced by a registered peer, and the user's decision on them.
#pragma once

#include <string>

#include "backend/utils/genericutil/error.h"

namespace nivra::transfer {

class Service {
 public:
  virtual ~Service() = default;
  virtual Status AcceptTransfer(const std::string& sessionId) = 0;
  virtual Status RejectTransfer(const std::string& sessionId) = 0;
  virtual Status StopTransfer(const std::string& sessionId) = 0;
  // Ends every batch and forgets every waiting request.
  virtual void Lock() = 0;
};

}  // namespace nivra::transfer
