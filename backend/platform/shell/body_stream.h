// A GInputStream over a content answer's body, so that the web view reads a
// stored file as it is decrypted and no whole file is ever held. Only the
// synchronous read is implemented: GLib runs it on a worker thread for the
// web view's asynchronous reads, so disk and crypto never hold up the UI
// thread. A failed read fails the stream, and the load with it.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "backend/base/reader.h"

namespace nivra::platform::shell {

// A new stream that owns `body`; the caller owns the reference returned.
GInputStream* NewBodyStream(std::unique_ptr<Reader> body);

}  // namespace nivra::platform::shell
