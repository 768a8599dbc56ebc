// GET and HEAD of "/files/<id>/content": a stored file's plaintext as the
// viewer reads it, answered the same way by the window and by the loopback
// host. 403 while locked, 404 for an unknown file, 500 for a blob that fails
// authentication, each without a byte of content.
#pragma once

#include <string_view>

#include "backend/app/app.h"
#include "backend/platform/contenthttp/contentserve/answer.h"

namespace nivra::app {

// `path` without the query, `range` the Range header's value or empty.
contentserve::Answer AnswerContentRequest(App& app, std::string_view method, std::string_view path,
                                          std::string_view range);

}  // namespace nivra::app
