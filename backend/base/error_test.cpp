/*
 * Pins down what equality of errors means: identity survives copying, wrapping and describing, and
 * equal text does not create it.
 */
#include "backend/base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace nivra {
namespace {

const Error ErrAlpha{"alpha failed"};
const Error ErrReadData{"failed to read file data"};

TEST(ErrorTest, ValuesCompareByIdentityNotText) {
  Error sameText("alpha failed");
  EXPECT_EQ(ErrAlpha.Text(), sameText.Text());
  EXPECT_NE(ErrAlpha, sameText);
  Error copy = ErrAlpha;
  EXPECT_EQ(copy, ErrAlpha);
  EXPECT_EQ(ErrAlpha.Unwrap(), nullptr);
}

TEST(ErrorTest, WrapKeepsKindAndExactlyOneCause) {
  const Error limit{"http: request body too large"};
  Error wrapped = Error::Wrap(ErrReadData, limit);
  EXPECT_EQ(wrapped.Text(), "failed to read file data: http: request body too large");
  EXPECT_EQ(wrapped, ErrReadData);
  ASSERT_NE(wrapped.Unwrap(), nullptr);
  // The cause keeps its own identity inside the wrapper, so a caller can test for both: the
  // wrapper equals ErrReadData and what it unwraps to equals limit.
  EXPECT_EQ(*wrapped.Unwrap(), limit);
  EXPECT_EQ(wrapped.Unwrap()->Unwrap(), nullptr);
}

TEST(ErrorTest, SystemErrorsCarryTheIdentityOfMissingAndExistingFiles) {
  Error missing = SystemError("open /x", ENOENT);
  EXPECT_EQ(missing, ErrNotExist);
  EXPECT_EQ(missing.Text(), "open /x: No such file or directory");
  EXPECT_EQ(SystemError("open /x", EEXIST), ErrExist);
  // An errno without a named identity gets a fresh one, so it equals neither constant.
  Error denied = SystemError("open /x", EACCES);
  EXPECT_NE(denied, ErrNotExist);
  EXPECT_NE(denied, ErrExist);
}

}  // namespace
}  // namespace nivra
