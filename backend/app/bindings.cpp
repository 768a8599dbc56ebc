#include "backend/app/bindings.h"

#include <cmath>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "backend/platform/mime/content_types.h"

namespace nivra::app {
namespace {

using nlohmann::json;

const Error ErrInternal{"internal error"};

// ---- Decoding -------------------------------------------------------------

// The decoder's message, or nothing when the value decoded.
using DecodeError = std::optional<std::string>;

// The phrases carry their own article so they fit straight after "got" in a decoder message.
// Signed, unsigned and floating numbers are separate types in the library and share the default
// branch.
std::string Kind(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

template <std::signed_integral T>
DecodeError DecodeInteger(const json& value, T& out) {
  // digits leaves out the sign bit, so int gives 31 + 1 = 32, the width named in the message and
  // used for the floating-point limit below.
  constexpr int bits = std::numeric_limits<T>::digits + 1;
  const auto outOfRange = [&] {
    return value.dump() + " is out of range for a " + std::to_string(bits) + "-bit integer";
  };
  if (value.is_number_integer()) {
    // nlohmann keeps non-negative numbers as unsigned, negative ones as signed.
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      // The limit is widened to unsigned so that both sides compare without a sign conversion. For
      // int, 4294967296 exceeds 2147483647 and is refused before the cast could cut it down to 0.
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return outOfRange();
      out = static_cast<T>(n);
    } else {
      const auto n = value.get<std::int64_t>();
      if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) return outOfRange();
      out = static_cast<T>(n);
    }
    return {};
  }
  if (value.is_number_float()) {
    // 3.0 is the integer 3 (a page cannot even tell them apart); 3.5 is not.
    const double d = value.get<double>();
    // An infinity equals its own truncation, so the isfinite test is what stops it here. Fractions
    // are refused before the range is looked at: 1.5 is reported as a fraction and never rounded.
    if (!std::isfinite(d) || std::trunc(d) != d) return "expected an integer, got the fraction " + value.dump();
    // 2^(bits-1) is exactly representable; the largest value is one below it.
    const double limit = std::ldexp(1.0, bits - 1);
    // This must come before the cast, because converting a double outside the target's range is
    // undefined. The bounds are lopsided like the type itself: for int, -2147483648.0 passes and
    // 2147483648.0 does not.
    if (d < -limit || d >= limit) return outOfRange();
    out = static_cast<T>(d);
    return {};
  }
  return "expected an integer, got " + Kind(value);
}

DecodeError Decode(const json& value, std::int64_t& out) { return DecodeInteger(value, out); }
DecodeError Decode(const json& value, int& out) { return DecodeInteger(value, out); }

DecodeError Decode(const json& value, bool& out) {
  if (!value.is_boolean()) return "expected a boolean, got " + Kind(value);
  out = value.get<bool>();
  return {};
}

DecodeError Decode(const json& value, std::string& out) {
  if (!value.is_string()) return "expected a string, got " + Kind(value);
  out = value.get<std::string>();
  return {};
}

// A view of the argument's own text, which the host keeps for the length of
// the call and wipes after it: a password is never copied here.
DecodeError Decode(const json& value, std::string_view& out) {
  if (!value.is_string()) return "expected a string, got " + Kind(value);
  // get_ref binds to the string inside the JSON value. A plain get would produce a temporary, and
  // the view would dangle as soon as this statement ended.
  out = value.get_ref<const std::string&>();
  return {};
}

// A list may come as null, which means no elements, as it does in the
// listings that the backend sends.
DecodeError Decode(const json& value, std::vector<std::int64_t>& out) {
  out.clear();
  if (value.is_null()) return {};
  if (!value.is_array()) return "expected an array of integers, got " + Kind(value);
  // Sized up front so each element decodes straight into its slot. After a failure the list is
  // left partly filled, and DecodeArguments then drops the whole tuple.
  out.resize(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Positions count from 1 in messages, so [1, "2"] reports element 2. The caller puts the
    // argument's own position in front.
    if (auto err = Decode(value[i], out[i])) return "element " + std::to_string(i + 1) + ": " + *err;
  }
  return {};
}

// The type an argument is decoded into; a view stays a view of the
// argument's text.
template <typename T>
struct Stored {
  using type = std::remove_cvref_t<T>;
};

template <typename Method>
struct MethodTraits;
// Matches only plain non-const member functions of App, so a const method would need a
// specialization of its own before it could be bound. Args holds decayed values, so a parameter
// declared as a const reference to a string gets a string of its own in the tuple.
template <typename R, typename... A>
struct MethodTraits<R (App::*)(A...)> {
  using Return = R;
  using Args = std::tuple<typename Stored<std::remove_cvref_t<A>>::type...>;
  static constexpr std::size_t kCount = sizeof...(A);
};

Error ParsingError(const std::string& message) {
  return Error::Describe(ErrParsingArguments, ErrParsingArguments.Text() + ": " + message);
}

template <typename Tuple, std::size_t... I>
std::optional<Error> DecodeAll(const json& args, Tuple& out, std::index_sequence<I...>) {
  // Remains empty when every argument decodes, and also when the method takes none, since the fold
  // over an empty pack evaluates nothing.
  std::optional<Error> failure;
  // Stops at the first argument that does not decode.
  (void)((failure = [&]() -> std::optional<Error> {
            // The tuple element's type selects the Decode overload, so a parameter type without an
            // overload fails to compile instead of failing at run time.
            if (auto err = Decode(args[I], std::get<I>(out))) {
              return ParsingError("argument " + std::to_string(I + 1) + ": " + *err);
            }
            return std::nullopt;
          }(),
          !failure) &&
         ...);
  return failure;
}

std::string CountText(std::size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

// ---- Encoding -------------------------------------------------------------

json Encode(bool value) { return value; }
// bool is an integral type too; excluding it leaves it to the overload above, and every other
// integer width comes here.
template <std::integral T>
  requires(!std::same_as<T, bool>)
json Encode(T value) {
  return value;
}
json Encode(const std::string& value) { return value; }
json Encode(const std::vector<std::string>& values) { return values; }
json Encode(std::vector<filestore::FolderInfo>&& folders) { return EncodeFolders(std::move(folders)); }
json Encode(filestore::FilesInFolderResponse&& response) { return EncodeFilesInFolder(std::move(response)); }
json Encode(const config::LockSettings& settings) {
  // Three pairs that each begin with a string make the library build an object, not an array of
  // arrays. These keys are what the page reads.
  return {{"idleLockMinutes", settings.IdleLockMinutes},
          {"lockWithDesktop", settings.LockWithDesktop},
          {"lockBeforeSuspend", settings.LockBeforeSuspend}};
}

// The plain case, for methods that return a bare value and so cannot report an error. The two
// specializations below handle returns that can fail.
template <typename R>
struct ResultShape {
  static constexpr bool kReturnsValue = true;
  static Result<json> Answer(R value) { return Encode(value); }
};
template <>
struct ResultShape<Status> {
  static constexpr bool kReturnsValue = false;
  static Result<json> Answer(const Status& status) {
    if (!status) return Fail(status.error());
    // Success without a value is still an answer: it is JSON null, while kReturnsValue tells the
    // host that there is nothing to read.
    return json(nullptr);
  }
};
template <typename T>
struct ResultShape<Result<T>> {
  static constexpr bool kReturnsValue = true;
  // The result is the call's own: encoding may take its strings over.
  static Result<json> Answer(Result<T>&& result) {
    if (!result) return Fail(result.error());
    return Encode(std::move(*result));
  }
};

// ---- The table ------------------------------------------------------------

struct Binding {
  platform::bridge::Operation operation;
  std::function<Result<json>(App&, const json& args)> invoke;
  // The decoding of `invoke` alone.
  std::function<Status(const json& args)> decode;
};

// The page's arguments as the operation's parameter types.
template <typename Traits>
Result<typename Traits::Args> DecodeArguments(const json& args) {
  // The type has to be checked before the count: an empty object also has size 0 and would
  // otherwise pass as the argument list of a method without parameters.
  if (!args.is_array()) return Fail(ParsingError("arguments must be an array, got " + Kind(args)));
  // The count must match exactly, with no defaults for missing arguments. It also keeps the
  // indexing in DecodeAll within the array, as the library does not check bounds there.
  if (args.size() != Traits::kCount) {
    return Fail(ParsingError("expected " + CountText(Traits::kCount) + ", got " + std::to_string(args.size())));
  }
  typename Traits::Args decoded;
  if (auto failure = DecodeAll(args, decoded, std::make_index_sequence<Traits::kCount>{})) {
    return Fail(*failure);
  }
  return decoded;
}

template <auto Method>
Binding Bind(const char* name) {
  using Traits = MethodTraits<decltype(Method)>;
  using Shape = ResultShape<typename Traits::Return>;
  // Method is a template argument, so neither lambda captures anything. Both use DecodeArguments
  // with the same Traits, which keeps the check and the call in agreement.
  return {
      {name, Shape::kReturnsValue},
      [](App& app, const json& args) -> Result<json> {
        auto decoded = DecodeArguments<Traits>(args);
        if (!decoded) return Fail(decoded.error());
        // The tuple's elements are passed as lvalues and live until the call returns. A view among
        // them points into args, so args must stay unchanged for that long.
        return Shape::Answer(std::apply([&](auto&... a) { return (app.*Method)(a...); }, *decoded));
      },
      [](const json& args) -> Status {
        auto decoded = DecodeArguments<Traits>(args);
        if (!decoded) return Fail(decoded.error());
        return Ok();
      },
  };
}

const std::vector<Binding>& Table() {
  static const std::vector<Binding> table{
      Bind<&App::IsFirstTimeSetup>("IsFirstTimeSetup"),
      Bind<&App::IsDevelopment>("IsDevelopment"),
      Bind<&App::CreatePassword>("CreatePassword"),
      Bind<&App::VerifyPassword>("VerifyPassword"),
      Bind<&App::ChangePassword>("ChangePassword"),
      Bind<&App::LockApp>("LockApp"),
      Bind<&App::GetDefaultPort>("GetDefaultPort"),
      Bind<&App::GetLocalIPs>("GetLocalIPs"),
      Bind<&App::GetLockSettings>("GetLockSettings"),
      Bind<&App::SetLockSettings>("SetLockSettings"),
      Bind<&App::ReportActivity>("ReportActivity"),
      Bind<&App::StartServer>("StartServer"),
      Bind<&App::StopServer>("StopServer"),
      Bind<&App::GetServerPIN>("GetServerPIN"),
      Bind<&App::IsServerRunning>("IsServerRunning"),
      Bind<&App::RenewPin>("RenewPin"),
      Bind<&App::ConfirmRegistration>("ConfirmRegistration"),
      Bind<&App::RejectRegistration>("RejectRegistration"),
      Bind<&App::GetStoredFolders>("GetStoredFolders"),
      Bind<&App::GetFilesInFolder>("GetFilesInFolder"),
      Bind<&App::ExportFiles>("ExportFiles"),
      Bind<&App::ExportZipFolders>("ExportZipFolders"),
      Bind<&App::DeleteFiles>("DeleteFiles"),
      Bind<&App::DeleteFolders>("DeleteFolders"),
      Bind<&App::AcceptTransfer>("AcceptTransfer"),
      Bind<&App::RejectTransfer>("RejectTransfer"),
      Bind<&App::StopTransfer>("StopTransfer"),
  };
  return table;
}

}  // namespace

Result<json> CallBinding(App& app, std::string_view method, const json& args) {
  for (const Binding& binding : Table()) {
    if (binding.operation.name != method) continue;
    // Decoding and encoding run inside this block as well, so a JSON library exception raised
    // there also becomes an error answer. An exception saying "x" is answered as "internal error:
    // x".
    try {
      return binding.invoke(app, args);
    } catch (const std::exception& e) {
      // Nothing in the facade is meant to throw; if something does, the page
      // still gets an answer and the window stays up.
      return Fail(Error::Describe(ErrInternal, ErrInternal.Text() + ": " + e.what()));
    }
  }
  return Fail(Error::Describe(ErrUnknownMethod, ErrUnknownMethod.Text() + " \"" + std::string(method) + "\""));
}

Status CheckBindingArguments(std::string_view method, const json& args) {
  for (const Binding& binding : Table()) {
    if (binding.operation.name == method) return binding.decode(args);
  }
  return Fail(Error::Describe(ErrUnknownMethod, ErrUnknownMethod.Text() + " \"" + std::string(method) + "\""));
}

std::span<const platform::bridge::Operation> BoundOperations() {
  // The operations are copied out of the table because a span needs them side by side. The vector
  // is static, so the returned span stays valid after this function ends.
  static const std::vector<platform::bridge::Operation> operations = [] {
    std::vector<platform::bridge::Operation> ops;
    for (const Binding& binding : Table()) ops.push_back(binding.operation);
    return ops;
  }();
  return operations;
}

platform::bridge::Binder BindApp(std::shared_ptr<App> app) {
  auto ops = BoundOperations();
  // The callback owns a share of the App, which therefore lives at least as long as the callback
  // does.
  return {
      {ops.begin(), ops.end()},
      [app = std::move(app)](std::string_view method, const json& args) { return CallBinding(*app, method, args); },
  };
}

json EncodeFolders(std::vector<filestore::FolderInfo> folders) {
  // Must return before the array is made, since an empty array would be written as [] and the page
  // form of no folders is null.
  if (folders.empty()) return nullptr;
  json list = json::array();
  list.get_ref<json::array_t&>().reserve(folders.size());
  for (auto& folder : folders) {
    json entry(json::value_t::object);
    // Filling the underlying map directly lets the strings be moved in. The map sorts its keys, so
    // the written order is fileCount, id, name, timestamp whatever the order here.
    auto& fields = entry.get_ref<json::object_t&>();
    fields.emplace("id", folder.ID);
    fields.emplace("name", std::move(folder.Name));
    fields.emplace("timestamp", std::move(folder.Timestamp));
    fields.emplace("fileCount", folder.FileCount);
    list.get_ref<json::array_t&>().push_back(std::move(entry));
  }
  return list;
}

// A folder may hold a hundred thousand files: each entry is built in place
// and takes the listing's strings over, where nested initializer lists would
// copy every value twice.
json EncodeFilesInFolder(filestore::FilesInFolderResponse response) {
  json files = nullptr;
  if (!response.Files.empty()) {
    files = json::array();
    auto& list = files.get_ref<json::array_t&>();
    list.reserve(response.Files.size());
    for (auto& file : response.Files) {
      json entry(json::value_t::object);
      auto& fields = entry.get_ref<json::object_t&>();
      const platform::PreviewKind preview = platform::PresentationOf(file.MimeType, file.Name).preview;
      fields.emplace("id", file.ID);
      fields.emplace("previewKind", platform::PreviewKindName(preview));
      fields.emplace("name", std::move(file.Name));
      fields.emplace("mimeType", std::move(file.MimeType));
      fields.emplace("timestamp", std::move(file.Timestamp));
      fields.emplace("size", file.Size);
      list.push_back(std::move(entry));
    }
  }
  return {{"folderName", std::move(response.FolderName)}, {"files", std::move(files)}};
}

}  // namespace nivra::app
