// Error values shared by every module.
//
// A module defines its errors once, as named constants with a short lower-case
// text, and callers recognise them with ==, which compares identity, never the
// text. A wrapping error ("failed to read file data: <cause>") has the identity
// of its kind and keeps exactly one cause, reachable with Unwrap().
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "backend/base/expected.h"

namespace nivra {

class Error {
 public:
  // A new error value with an identity of its own.
  explicit Error(std::string text);

  // An error of `kind`'s identity whose text reads "<kind>: <cause>" and whose
  // Unwrap() is `cause`.
  static Error Wrap(const Error& kind, Error cause);

  // An error of `kind`'s identity with a more specific text and no cause, such
  // as a system error that names the file it failed on.
  static Error Describe(const Error& kind, std::string text);

  const std::string& Text() const noexcept { return value_->text; }

  // The wrapped cause, or nullptr.
  const Error* Unwrap() const noexcept { return value_->cause.get(); }

  friend bool operator==(const Error& a, const Error& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  struct Value {
    std::string text;
    std::shared_ptr<const Error> cause;
  };
  Error(const void* kind, std::string text, std::shared_ptr<const Error> cause);

  std::shared_ptr<const Value> value_;
  const void* kind_;
};

template <typename T = void>
using Result = Expected<T, Error>;
using Unexpected = UnexpectedOf<Error>;
using Status = Result<void>;

// For test output and logs of our own: the error's text.
std::ostream& operator<<(std::ostream& out, const Error& error);

inline Unexpected Fail(Error error) {
  return Unexpected(std::move(error));
}

inline Status Ok() { return {}; }

// Errors of the operating system. ENOENT and EEXIST carry the identities
// below so that callers can tell a missing or present file by ==.
inline const Error ErrNotExist{"file does not exist"};
inline const Error ErrExist{"file already exists"};

// "<what>: <strerror(errnum)>", with the identity above when one applies.
Error SystemError(std::string_view what, int errnum);

}  // namespace nivra
