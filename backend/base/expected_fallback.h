// The part of std::expected this program uses, for compilers whose standard
// library does not offer it: clang 14 with libstdc++ 12, which hides
// <expected> from a compiler without conditionally trivial special members.
// The clang builds (the fuzzers) get it through expected.h; GCC builds use
// std::expected.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace nivra::fallback {

// Marks a value as an error on its way into an Expected, which keeps the two constructors apart
// even when T and E are the same type.
template <typename E>
class Unexpected {
 public:
  template <typename G = E>
    requires(!std::is_same_v<std::remove_cvref_t<G>, Unexpected> && std::is_constructible_v<E, G>)
  constexpr explicit Unexpected(G&& error) : error_(std::forward<G>(error)) {}

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  // Chosen on an rvalue, so that Expected can move the error out rather than copy it.
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

// Needed because the constructor takes a G, from which the compiler cannot deduce E.
template <typename E>
Unexpected(E) -> Unexpected<E>;

// Checked access to an absent value ends the program, as the program is
// never meant to do it.
[[noreturn]] inline void BadExpectedAccess() { std::abort(); }

// Holds either a T or an E in one union, with has_ telling which is alive. Every constructor sets
// has_ and builds the matching member; Destroy and Adopt tear down and refill the storage for the
// assignments. The union does neither by itself, so a new method must keep has_ and the living
// member in step.
template <typename T, typename E>
class Expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr Expected()
    requires std::is_default_constructible_v<T>
      : has_(true) {
    std::construct_at(&value_);
  }

  template <typename U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>> && std::is_constructible_v<T, U>)
  constexpr explicit(!std::is_convertible_v<U, T>) Expected(U&& value) : has_(true) {
    std::construct_at(&value_, std::forward<U>(value));
  }

  template <typename G>
    requires std::is_constructible_v<E, const G&>
  constexpr Expected(const Unexpected<G>& unexpected) : has_(false) {
    std::construct_at(&error_, unexpected.error());
  }

  template <typename G>
    requires std::is_constructible_v<E, G>
  constexpr Expected(Unexpected<G>&& unexpected) : has_(false) {
    std::construct_at(&error_, std::move(unexpected).error());
  }

  constexpr Expected(const Expected& other) : has_(other.has_) {
    if (has_) {
      std::construct_at(&value_, other.value_);
    } else {
      std::construct_at(&error_, other.error_);
    }
  }

  // The source keeps its has_ and a moved-from member, which its own destructor still has to
  // destroy.
  constexpr Expected(Expected&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                                std::is_nothrow_move_constructible_v<E>)
      : has_(other.has_) {
    if (has_) {
      std::construct_at(&value_, std::move(other.value_));
    } else {
      std::construct_at(&error_, std::move(other.error_));
    }
  }

  constexpr Expected& operator=(const Expected& other) {
    if (this != &other) {
      // The copy is made before anything is destroyed, so if copying throws, this object still
      // holds what it had.
      Expected copy(other);
      Destroy();
      Adopt(std::move(copy));
    }
    return *this;
  }

  constexpr Expected& operator=(Expected&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                                           std::is_nothrow_move_constructible_v<E>) {
    // Self-assignment must stop here: Destroy would end the very member that Adopt then moves
    // from.
    if (this != &other) {
      Destroy();
      Adopt(std::move(other));
    }
    return *this;
  }

  template <typename U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>> && std::is_constructible_v<T, U>)
  constexpr Expected& operator=(U&& value) {
    // Building the new state first means a conversion that throws leaves the old state alone, and
    // that a value referring into this object is read before it is destroyed.
    Expected next(std::forward<U>(value));
    return *this = std::move(next);
  }

  template <typename G>
  constexpr Expected& operator=(const Unexpected<G>& unexpected) {
    Expected next(unexpected);
    return *this = std::move(next);
  }

  template <typename G>
  constexpr Expected& operator=(Unexpected<G>&& unexpected) {
    Expected next(std::move(unexpected));
    return *this = std::move(next);
  }

  constexpr ~Expected() { Destroy(); }

  // The old content goes first, so the arguments must not refer to it.
  template <typename... Args>
  constexpr T& emplace(Args&&... args) {
    Destroy();
    std::construct_at(&value_, std::forward<Args>(args)...);
    has_ = true;
    return value_;
  }

  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }

  // The dereferences do not look at has_: the caller must have tested it, since reading the member
  // that is not alive is undefined. value() is the checked way.
  constexpr const T& operator*() const& noexcept { return value_; }
  constexpr T& operator*() & noexcept { return value_; }
  constexpr T&& operator*() && noexcept { return std::move(value_); }
  constexpr const T* operator->() const noexcept { return &value_; }
  constexpr T* operator->() noexcept { return &value_; }

  constexpr const T& value() const& {
    if (!has_) BadExpectedAccess();
    return value_;
  }
  constexpr T& value() & {
    if (!has_) BadExpectedAccess();
    return value_;
  }
  constexpr T&& value() && {
    if (!has_) BadExpectedAccess();
    return std::move(value_);
  }

  // Unchecked like the dereferences: valid only while has_value() is false.
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

  // The fallback is an argument, so it is evaluated even when a value is present. On an rvalue the
  // overload below moves the value out instead of copying it.
  template <typename U>
  constexpr T value_or(U&& fallback) const& {
    return has_ ? value_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <typename U>
  constexpr T value_or(U&& fallback) && {
    return has_ ? std::move(value_) : static_cast<T>(std::forward<U>(fallback));
  }

  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Expected>)
  friend constexpr bool operator==(const Expected& a, const U& value) {
    // An Expected holding an error equals no plain value; the test of has_ comes first so that
    // value_ is read only when alive.
    return a.has_ && a.value_ == value;
  }
  template <typename G>
  friend constexpr bool operator==(const Expected& a, const Unexpected<G>& unexpected) {
    return !a.has_ && a.error_ == unexpected.error();
  }
  friend constexpr bool operator==(const Expected& a, const Expected& b) {
    if (a.has_ != b.has_) return false;
    return a.has_ ? a.value_ == b.value_ : a.error_ == b.error_;
  }

 private:
  // Leaves has_ as it was, so between this call and the next construction the flag describes a
  // member that no longer exists. Each caller fills the storage right after.
  constexpr void Destroy() noexcept {
    if (has_) {
      std::destroy_at(&value_);
    } else {
      std::destroy_at(&error_);
    }
  }

  // Only on storage that holds nothing.
  constexpr void Adopt(Expected&& other) {
    has_ = other.has_;
    if (has_) {
      std::construct_at(&value_, std::move(other.value_));
    } else {
      std::construct_at(&error_, std::move(other.error_));
    }
  }

  union {
    T value_;
    E error_;
  };
  bool has_;
};

// Success carries no data here, so the union holds only the error, and has_ set to true means that
// nothing in it is alive.
template <typename E>
class Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr Expected() noexcept : has_(true) {}

  template <typename G>
    requires std::is_constructible_v<E, const G&>
  constexpr Expected(const Unexpected<G>& unexpected) : has_(false) {
    std::construct_at(&error_, unexpected.error());
  }

  template <typename G>
    requires std::is_constructible_v<E, G>
  constexpr Expected(Unexpected<G>&& unexpected) : has_(false) {
    std::construct_at(&error_, std::move(unexpected).error());
  }

  constexpr Expected(const Expected& other) : has_(other.has_) {
    // A success has nothing to copy; the error is built only when the source has one.
    if (!has_) std::construct_at(&error_, other.error_);
  }

  constexpr Expected(Expected&& other) noexcept(std::is_nothrow_move_constructible_v<E>) : has_(other.has_) {
    if (!has_) std::construct_at(&error_, std::move(other.error_));
  }

  constexpr Expected& operator=(const Expected& other) {
    if (this != &other) {
      Expected copy(other);
      Destroy();
      Adopt(std::move(copy));
    }
    return *this;
  }

  constexpr Expected& operator=(Expected&& other) noexcept(std::is_nothrow_move_constructible_v<E>) {
    if (this != &other) {
      Destroy();
      Adopt(std::move(other));
    }
    return *this;
  }

  template <typename G>
  constexpr Expected& operator=(const Unexpected<G>& unexpected) {
    Expected next(unexpected);
    return *this = std::move(next);
  }

  template <typename G>
  constexpr Expected& operator=(Unexpected<G>&& unexpected) {
    Expected next(std::move(unexpected));
    return *this = std::move(next);
  }

  constexpr ~Expected() { Destroy(); }

  constexpr void emplace() noexcept {
    // Ends the error, if there is one, and leaves a success; on a success it changes nothing.
    Destroy();
    has_ = true;
  }

  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }
  // Does nothing, but lets generic code dereference a void result like any other.
  constexpr void operator*() const noexcept {}
  constexpr void value() const {
    if (!has_) BadExpectedAccess();
  }

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

  template <typename G>
  friend constexpr bool operator==(const Expected& a, const Unexpected<G>& unexpected) {
    return !a.has_ && a.error_ == unexpected.error();
  }
  friend constexpr bool operator==(const Expected& a, const Expected& b) {
    if (a.has_ != b.has_) return false;
    // Both sides are in the same state by now: two successes are equal, two failures are compared
    // by their errors.
    return a.has_ || a.error_ == b.error_;
  }

 private:
  constexpr void Destroy() noexcept {
    if (!has_) std::destroy_at(&error_);
    // With the error gone the storage is empty, which is what true stands for here, so a second
    // Destroy does nothing.
    has_ = true;
  }

  // Only on storage that holds nothing.
  constexpr void Adopt(Expected&& other) {
    has_ = other.has_;
    if (!has_) std::construct_at(&error_, std::move(other.error_));
  }

  // The union keeps error_ from being constructed and destroyed automatically, so E needs no
  // default constructor and a success never builds one.
  union {
    E error_;
  };
  bool has_;
};

}  // namespace nivra::fallback
