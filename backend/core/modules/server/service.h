// The nearby-sharing HTTPS server as the facade drives it.
#pragma once

#include <memory>
#include <string>

#include "backend/platform/context/app_context.h"
#include "backend/utils/genericutil/error.h"

namespace nivra::server {

class Service {
 public:
  virtual ~Service() = default;
  virtual Status Start(int port) = 0;
  // Always succeeds; stopping a stopped server does nothing.
  virtual Status Stop(const std::shared_ptr<platform::AppContext>& ctx) = 0;
  virtual bool IsRunning() = 0;
  virtual std::string GetPIN() = 0;
};

}  // namespace nivra::server
