// The bridge's argument decoding on arbitrary call messages: the JSON a host
// receives from the page ({"id": ..., "method": NAME, "args": [...]}) is
// decoded for the named operation, and for every bound operation, exactly as
// a call would decode it, without running anything. Decoding never throws,
// succeeds only for an array of the declared length, and its answer always
// encodes for the page. The hosts' own reader of the call text agrees with
// the JSON parser on every call it accepts, and refuses only what the parser
// refuses, what nests deeper than any call does, a byte-order mark, or text
// after a NUL byte.
#include "backend/app/bindings.h"
#include "backend/platform/bridge/bridge.h"
#include "backend/platform/bridge/page_call.h"
#include "fuzz/support.h"

namespace {

using namespace nivra;
using nlohmann::json;

// The number of parameters of each operation, as the page's runtime
// declares them (see bindings.cpp).
std::size_t Arity(std::string_view name) {
  static const std::map<std::string, std::size_t, std::less<>> arity{
      {"CreatePassword", 1},   {"VerifyPassword", 1},   {"StartServer", 1},      {"GetFilesInFolder", 1},
      {"ExportFiles", 1},      {"ExportZipFolders", 2}, {"DeleteFiles", 1},      {"DeleteFolders", 1},
      {"AcceptTransfer", 1},   {"RejectTransfer", 1},   {"StopTransfer", 1},     {"ChangePassword", 2},
      {"SetLockSettings", 3},
  };
  auto it = arity.find(name);
  return it == arity.end() ? 0 : it->second;
}

void Check(std::string_view method, const json& args) {
  Status checked = app::CheckBindingArguments(method, args);
  if (checked) {
    FUZZ_CHECK(args.is_array());
    FUZZ_CHECK(args.size() == Arity(method));
  } else {
    FUZZ_CHECK(checked.error() == app::ErrParsingArguments || checked.error() == app::ErrUnknownMethod);
  }
  Result<json> answer = checked ? Result<json>(json(nullptr)) : Result<json>(Fail(checked.error()));
  std::string text = platform::bridge::Dump(platform::bridge::AnswerJson(answer));
  FUZZ_CHECK(!json::parse(text, nullptr, false).is_discarded());
}

int Depth(const json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& element : value) deepest = std::max(deepest, Depth(element));
  }
  return value.is_structured() ? deepest + 1 : 0;
}

void CheckReader(std::string_view text, const json& call) {
  auto parsed = platform::bridge::PageCall::Parse(text);
  const bool isCall = !call.is_discarded() && call.is_object() && call.contains("method") && call["method"].is_string();
  if (parsed) {
    FUZZ_CHECK(isCall);
    FUZZ_CHECK(parsed->Method() == call["method"].get<std::string>());
    FUZZ_CHECK(parsed->Args() == call.value("args", json::array()));
    FUZZ_CHECK(parsed->HasId() == call.contains("id"));
  } else if (isCall) {
    // nlohmann skips a leading byte-order mark and takes a NUL byte outside
    // a string for the end of the input; the hosts' reader refuses both.
    FUZZ_CHECK(Depth(call) > 60 || text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::AsText(data, size);
  json call = json::parse(text, nullptr, false);
  CheckReader(text, call);
  if (call.is_discarded()) return 0;
  // As the hosts read a call: the method must be a string, absent arguments
  // are none.
  json args = call.is_object() && call.contains("args") ? call["args"] : call;
  if (call.is_object() && call.contains("method") && call["method"].is_string()) {
    Check(call["method"].get<std::string>(), args);
  }
  for (const auto& operation : app::BoundOperations()) Check(operation.name, args);
  return 0;
}
