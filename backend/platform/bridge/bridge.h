// What a host needs to carry the page's calls and the backend's events,
// whatever the transport: the published operations, the handler that answers
// a call, the script that gives the page window.nivra, and the JSON forms of
// answers and events.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/base/error.h"

namespace nivra::platform::bridge {

struct Operation {
  std::string name;
  // False for operations that only report success or an error: the page's
  // promise then resolves with no value.
  bool returnsValue = false;
};

// Answers one call: the JSON result (null when there is none) or the error,
// whose text is what the page's promise is rejected with. Runs on a worker
// thread; several run at once.
using CallHandler = std::function<Result<nlohmann::json>(std::string_view method, const nlohmann::json& args)>;

struct Binder {
  std::vector<Operation> operations;
  CallHandler call;
};

// The script a host injects before the page's own: the shared page runtime
// applied to the host's transport (a JavaScript expression) and to the list
// of operations.
std::string RuntimeScript(std::string_view transport, const std::vector<Operation>& operations);

// {"result": value} or {"error": text}. Takes the answer over: a listing's
// value is large, and a copy of it cost more than its text.
nlohmann::json AnswerJson(Result<nlohmann::json> answer);

// JSON text for the page. Text that is not valid UTF-8 (a peer's file name,
// say) is repaired rather than refused.
std::string Dump(const nlohmann::json& value);

}  // namespace nivra::platform::bridge
