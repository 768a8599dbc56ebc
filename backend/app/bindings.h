// The facade's operations as the page reaches them. This one table is what
// the desktop window and the loopback test host both publish: each entry
// decodes the page's JSON arguments into the operation's declared types, in
// order, calls the facade and encodes the result. A new bound operation is
// added here and nowhere else.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/app/app.h"
#include "backend/base/error.h"
#include "backend/core/modules/filestore/service.h"
#include "backend/platform/bridge/bridge.h"

namespace nivra::app {

// Arguments that do not decode; the text goes on with the decoder's message.
inline const Error ErrParsingArguments{"error parsing arguments"};
// A call of a name that is not bound (only a hand-made request can do this).
inline const Error ErrUnknownMethod{"unknown method"};

// Runs `method` of `app` with the page's arguments (a JSON array). The
// answer is the JSON result, null for operations that only report success,
// or the operation's error unchanged.
Result<nlohmann::json> CallBinding(App& app, std::string_view method, const nlohmann::json& args);

// Decodes the arguments of `method` exactly as CallBinding does, without
// running the operation: the error CallBinding would answer for them, or
// success when they would reach the facade.
Status CheckBindingArguments(std::string_view method, const nlohmann::json& args);

// Every bound operation, in the order of the table.
std::span<const platform::bridge::Operation> BoundOperations();

// What a host needs to publish the facade.
platform::bridge::Binder BindApp(std::shared_ptr<App> app);

// The listing records in the page's JSON form: an empty list is null.
nlohmann::json EncodeFolders(std::vector<filestore::FolderInfo> folders);
nlohmann::json EncodeFilesInFolder(filestore::FilesInFolderResponse response);

}  // namespace nivra::app
