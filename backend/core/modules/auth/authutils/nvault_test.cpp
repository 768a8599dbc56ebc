/*
 * Pins the vault header's bytes on disk and the errors for files that cannot be read as one. Each
 * test works on the vault path inside a temporary home, writing either through
 * InitializeNVaultHeader or as raw text, so that the layout is checked independently of the
 * reader.
 */
#include "backend/core/modules/auth/authutils/nvault.h"

#include <gtest/gtest.h>

#include "backend/core/modules/auth/authutils/path.h"
#include "backend/testsupport/largest_allocation.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::authutils {
namespace {

using testsupport::ReadFileText;
using testsupport::TempHome;
using testsupport::WriteFileText;

class NVaultTest : public ::testing::Test {
 protected:
  // Declared before vault_ because members are initialized in order: the path must be computed
  // once the temporary home is in place.
  TempHome home_;
  std::filesystem::path vault_ = GetNVaultPath();
};

TEST_F(NVaultTest, HeaderIsExactly256BytesWithTheFieldsInPlace) {
  Bytes salt(16, 0xA5);
  Bytes sealed(60, 0x5A);
  ASSERT_TRUE(InitializeNVaultHeader(salt, sealed));

  std::string file = ReadFileText(vault_);
  ASSERT_EQ(file.size(), 256u);
  EXPECT_EQ(file[0], 1);
  // The explicit count keeps the NUL bytes, at which a plain literal would end. 0x10 is the salt's
  // length, 16, lowest byte first.
  EXPECT_EQ(file.substr(1, 4), std::string("\x10\0\0\0", 4));
  EXPECT_EQ(file.substr(5, 16), std::string(16, '\xA5'));
  EXPECT_EQ(file.substr(21, 4), std::string("\x3C\0\0\0", 4));
  EXPECT_EQ(file.substr(25, 60), std::string(60, '\x5A'));
  // The fields end at 1 + 4 + 16 + 4 + 60 = 85, which leaves 171 bytes of padding.
  EXPECT_EQ(file.substr(85), std::string(171, '\0'));
  EXPECT_EQ(testsupport::PermissionBits(vault_), 0600u);

  auto header = ReadNVaultHeader();
  ASSERT_TRUE(header) << header.error().Text();
  EXPECT_EQ(header->salt, salt);
  EXPECT_EQ(header->sealedKey, sealed);
}

TEST_F(NVaultTest, AnExistingVaultIsNeverOverwritten) {
  WriteFileText(vault_, "existing vault");
  auto written = InitializeNVaultHeader(Bytes(16), Bytes(60));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), ErrVaultExists);
  EXPECT_EQ(ReadFileText(vault_), "existing vault");
}

TEST_F(NVaultTest, MissingVaultIsNotFound) {
  auto header = ReadNVaultHeader();
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(), ErrNVaultNotFound);
}

struct BadHeader {
  const char* name;
  std::string content;
  const Error* expected;
};

class BadHeaderTest : public NVaultTest, public ::testing::WithParamInterface<BadHeader> {};

TEST_P(BadHeaderTest, IsRefused) {
  WriteFileText(vault_, GetParam().content);
  // No memory is reserved for a length the file does not hold.
  testsupport::ResetLargestAllocation();
  auto header = ReadNVaultHeader();
  // Taken before the assertions, whose own allocations must not count.
  std::size_t largest = testsupport::LargestAllocation();
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(), *GetParam().expected) << header.error().Text();
  EXPECT_LT(largest, 1u << 20);
}

// The length cases fail on the bytes left in the file. TenBytes claims a 16-byte salt with 5 bytes
// left; KeyLengthPastTheEnd reads its 2-byte salt, then claims 0x7FFFFFFF bytes with 20 left.
// ZeroLength already fails at the version byte.
INSTANTIATE_TEST_SUITE_P(
    Headers, BadHeaderTest,
    ::testing::Values(
        BadHeader{"Version2", std::string("\x02") + std::string(255, '\0'), &ErrUnsupportedVersion},
        BadHeader{"ZeroLength", "", &ErrCorruptedHeader},
        BadHeader{"TenBytes", std::string("\x01\x10\0\0\0abcde", 10), &ErrCorruptedHeader},
        BadHeader{"SaltLengthNear4GiB", std::string("\x01\xF0\xFF\xFF\xFF", 5) + std::string(40, 'x'),
                  &ErrCorruptedHeader},
        BadHeader{"KeyLengthPastTheEnd",
                  std::string("\x01\x02\0\0\0ss\xFF\xFF\xFF\x7F", 11) + std::string(20, 'k'),
                  &ErrCorruptedHeader}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace nivra::authutils
