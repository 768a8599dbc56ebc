/*
 * Builds the text a host gives the page: the start-up script, the answer to a call, and JSON in
 * general.
 */
#include "backend/platform/bridge/bridge.h"

#include "backend/platform/bridge/page_runtime_js.h"
#include "backend/platform/embed/embedded_file.h"

namespace nivra::platform::bridge {

std::string RuntimeScript(std::string_view transport, const std::vector<Operation>& operations) {
  nlohmann::json methods = nlohmann::json::array();
  for (const Operation& op : operations) {
    methods.push_back({{"name", op.name}, {"returnsValue", op.returnsValue}});
  }
  const EmbeddedFile* runtime = FindFile(runtimejs::Files(), "/page_runtime.js");
  std::string script(runtime->Text());
  script += "(\n";
  script += transport;
  script += ",\n";
  script += Dump(methods);
  script += ");\n";
  return script;
}

nlohmann::json AnswerJson(Result<nlohmann::json> answer) {
  if (!answer) return {{"error", answer.error().Text()}};
  // A success holding JSON null still gets a `result` key, so the page can tell it from an error
  // by the key alone.
  nlohmann::json wrapped(nlohmann::json::value_t::object);
  wrapped.get_ref<nlohmann::json::object_t&>().emplace("result", std::move(*answer));
  return wrapped;
}

std::string Dump(const nlohmann::json& value) {
  // The default error handler would throw on invalid UTF-8; `replace` puts U+FFFD in its place.
  // The -1 keeps the text on one line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nivra::platform::bridge
