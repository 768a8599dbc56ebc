// The stand-in for std::expected that clang builds use, tested here in every
// build so that it is checked wherever the tests run.
#include "backend/base/expected_fallback.h"

#include <gtest/gtest.h>

#include <string>

#include "backend/base/error.h"

namespace nivra::fallback {
namespace {

// Counts live instances, so that every construction is matched by exactly one
// destruction.
struct Counted {
  // Shared by all instances. Each constructor adds one, the moving one too, since a moved-from
  // object still has its own destructor to run.
  static inline int live = 0;
  std::string text;
  explicit Counted(std::string t) : text(std::move(t)) { ++live; }
  Counted(const Counted& other) : text(other.text) { ++live; }
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++live; }
  // Both assignments leave the count alone: they change the text of an object that already exists,
  // so no lifetime starts or ends.
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --live; }
  friend bool operator==(const Counted& a, const Counted& b) { return a.text == b.text; }
};

using E = Expected<Counted, Error>;
const Error ErrSample{"sample"};

TEST(ExpectedFallback, HoldsAValueOrAnError) {
  E value(Counted("v"));
  EXPECT_TRUE(value.has_value());
  EXPECT_TRUE(static_cast<bool>(value));
  EXPECT_EQ(value->text, "v");
  EXPECT_EQ((*value).text, "v");
  EXPECT_EQ(value.value().text, "v");
  EXPECT_EQ(value.value_or(Counted("w")).text, "v");

  // The Unexpected wrapper selects the error state; value_or then has no value to give and returns
  // its argument, "w".
  E failed{Unexpected<Error>(ErrSample)};
  EXPECT_FALSE(failed.has_value());
  EXPECT_FALSE(static_cast<bool>(failed));
  EXPECT_EQ(failed.error(), ErrSample);
  EXPECT_EQ(failed.error().Text(), "sample");
  EXPECT_EQ(failed.value_or(Counted("w")).text, "w");
}

// The inner block ends every lifetime before the last check, so a count other than 0 means a state
// change skipped a destructor or ran one twice.
TEST(ExpectedFallback, CopiesMovesAndAssignsAcrossStatesWithoutLosingOrLeakingValues) {
  {
    E a(Counted("a"));
    E b{Unexpected<Error>(ErrSample)};
    E c(a);
    EXPECT_EQ(c->text, "a");
    c = b;  // value → error
    EXPECT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), ErrSample);
    c = a;  // error → value
    EXPECT_EQ(c->text, "a");
    c = Counted("c");  // value → value
    EXPECT_EQ(c->text, "c");
    E d(std::move(c));
    EXPECT_EQ(d->text, "c");
    b = std::move(d);  // error → value by move
    EXPECT_EQ(b->text, "c");
    b = Unexpected<Error>(ErrSample);
    EXPECT_FALSE(b.has_value());
    E& self = a;
    // Copying an object onto itself must not destroy the value before reading it.
    a = self;
    EXPECT_EQ(a->text, "a");
    a.emplace("e");
    EXPECT_EQ(a->text, "e");
    // The count peaks at 4 when b takes its value from d, and drops to 3 when b goes back to an
    // error. Moving from c and d leaves both in the value state, and emplace swaps one instance
    // for another.
    EXPECT_EQ(Counted::live, 3);  // a and the moved-from c and d
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(ExpectedFallback, ComparesByValueOrByError) {
  E a(Counted("a"));
  EXPECT_TRUE(a == Counted("a"));
  EXPECT_FALSE(a == Counted("b"));
  E failed{Unexpected<Error>(ErrSample)};
  // A value and an error are never equal, whatever they hold.
  EXPECT_FALSE(failed == Counted("a"));
  EXPECT_TRUE(failed == Unexpected<Error>(ErrSample));
  EXPECT_FALSE(a == failed);
  EXPECT_TRUE(a == E(Counted("a")));
}

TEST(ExpectedFallback, VoidHoldsSuccessOrAnError) {
  Expected<void, Error> ok;
  EXPECT_TRUE(ok.has_value());
  Expected<void, Error> failed{Unexpected<Error>(ErrSample)};
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), ErrSample);
  ok = failed;
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.error().Text(), "sample");
  // With no value to build, emplace only drops the error and returns to success.
  ok.emplace();
  EXPECT_TRUE(ok);
  Expected<void, Error> moved(std::move(failed));
  EXPECT_EQ(moved.error(), ErrSample);
  EXPECT_TRUE(moved == Unexpected<Error>(ErrSample));
  EXPECT_FALSE(moved == ok);
}

TEST(ExpectedFallback, ConvertsLikeTheStandardOne) {
  Expected<std::string, Error> text("literal");
  EXPECT_EQ(*text, "literal");
  // The int 3 converts to long on the way in, so the argument need not have the exact value type.
  Expected<long, Error> widened(3);
  EXPECT_EQ(*widened, 3);
  auto make = []() -> Expected<std::string, Error> { return Unexpected<Error>(ErrSample); };
  EXPECT_EQ(make().error(), ErrSample);
  // The temporary dies at the end of this statement, so the string has to own its 100 characters
  // by then.
  std::string taken = *Expected<std::string, Error>(std::string(100, 'x'));
  EXPECT_EQ(taken.size(), 100u);
}

}  // namespace
}  // namespace nivra::fallback
