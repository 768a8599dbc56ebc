/*
 * Builds error values whose identity is the address of a shared Value. A plain Error points at its
 * own Value, while Wrap and Describe borrow the address of the kind they are given. Copies share
 * both pointers and so stay equal.
 */
#include "backend/base/error.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace nivra {

Error::Error(std::string text)
    : value_(std::make_shared<const Value>(Value{std::move(text), nullptr})),
      kind_(value_.get()) {}

Error::Error(const void* kind, std::string text, std::shared_ptr<const Error> cause)
    : value_(std::make_shared<const Value>(Value{std::move(text), std::move(cause)})),
      kind_(kind) {}

Error Error::Wrap(const Error& kind, Error cause) {
  std::string text = kind.Text() + ": " + cause.Text();
  // Only the kind's address is kept, not its Value, so a kind should live as long as the errors
  // compared with it.
  return Error(kind.kind_, std::move(text), std::make_shared<const Error>(std::move(cause)));
}

Error Error::Describe(const Error& kind, std::string text) {
  return Error(kind.kind_, std::move(text), nullptr);
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.Text(); }

Error SystemError(std::string_view what, int errnum) {
  std::string text = std::string(what) + ": " + std::strerror(errnum);
  switch (errnum) {
    case ENOENT:
      return Error::Describe(ErrNotExist, std::move(text));
    case EEXIST:
      return Error::Describe(ErrExist, std::move(text));
    default:
      return Error(std::move(text));
  }
}

}  // namespace nivra
