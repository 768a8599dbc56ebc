/*
 * Runs the password service against a vault header on disk, under a temporary home made for each
 * test. The fixture initializes one service; tests then create a vault, unlock, lock and try wrong
 * input, checking both the returned error and what is left in the file or the session. Since the
 * key object is shared and zeroed in place, tests that compare keys across a lock copy the bytes
 * out first. Tests that need a failing initialization or two separate homes build their own
 * service instead of using the fixture.
 */
#include "backend/core/modules/auth/service.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "backend/core/modules/auth/authutils/path.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::auth {
namespace {

using testsupport::ReadFileText;
using testsupport::TempHome;
using testsupport::WriteFileText;

// Members are built in the order they stand, so the temporary home is in place before the service
// is made, and it goes away last.
class AuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_->Initialize(ctx_)); }

  // Copies the bytes instead of returning the shared key, because ClearSession would turn a held
  // key to zeroes and spoil a later comparison. Call it only while unlocked: a failed EXPECT_TRUE
  // does not stop the dereference below it.
  std::array<std::uint8_t, DatabaseKey::kSize> KeyBytes() {
    auto key = service_->GetDBKey();
    EXPECT_TRUE(key);
    return (*key)->Use([](auto bytes) {
      std::array<std::uint8_t, DatabaseKey::kSize> copy{};
      std::copy(bytes.begin(), bytes.end(), copy.begin());
      return copy;
    });
  }

  TempHome home_;
  std::shared_ptr<testsupport::RecordingContext> ctx_ = std::make_shared<testsupport::RecordingContext>();
  std::shared_ptr<Service> service_ = NewService(ctx_);
};

TEST_F(AuthServiceTest, InitializeCreatesTheVaultAndTempDirectoriesOwnerOnly) {
  EXPECT_EQ(testsupport::PermissionBits(home_.DataHome() / "Nivra"), 0700u);
  EXPECT_EQ(testsupport::PermissionBits(home_.CacheHome() / "Nivra/temp"), 0700u);
}

TEST(AuthServiceInitTest, UnusableTempDirectoryFailsInitialization) {
  TempHome home;
  // A plain file already sits where the directory has to be, so creating the directory fails. The
  // fixture cannot host this case, because its SetUp demands that initialization succeeds.
  WriteFileText(home.CacheHome() / "Nivra/temp", "a file, not a directory");
  auto service = NewService(nullptr);
  auto initialized = service->Initialize(nullptr);
  ASSERT_FALSE(initialized);
  EXPECT_EQ(initialized.error(), ErrInitialization);
}

struct PasswordCase {
  const char* name;
  std::string password;
  const Error* expected;  // nullptr: accepted
};

class CreatePasswordRulesTest : public AuthServiceTest,
                                public ::testing::WithParamInterface<PasswordCase> {};

// A refused password must also leave no vault behind, which is why first-time setup is asked again
// after the error.
TEST_P(CreatePasswordRulesTest, CountsUtf8Bytes) {
  auto created = service_->CreatePassword(GetParam().password);
  if (GetParam().expected == nullptr) {
    ASSERT_TRUE(created) << created.error().Text();
    EXPECT_FALSE(service_->IsFirstTimeSetup());
  } else {
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), *GetParam().expected);
    EXPECT_TRUE(service_->IsFirstTimeSetup());
  }
}

// The rows sit on both sides of each limit: 5 and 6 bytes, 1000 and 1001 bytes. Three letters of
// two bytes each make 6 bytes and are accepted, so the limit counts bytes and not characters.
INSTANTIATE_TEST_SUITE_P(
    Lengths, CreatePasswordRulesTest,
    ::testing::Values(PasswordCase{"FiveBytes", "12345", &ErrPasswordTooShort},
                      PasswordCase{"SixBytes", "123456", nullptr},
                      PasswordCase{"ThreeTwoByteLetters", "\xC3\xA9\xC3\xA9\xC3\xA9", nullptr},
                      PasswordCase{"ThousandBytes", std::string(1000, 'p'), nullptr},
                      PasswordCase{"ThousandAndOneBytes", std::string(1001, 'p'), &ErrPasswordTooLong}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AuthServiceTest, CreateWritesTheHeaderAndUnlocks) {
  ASSERT_TRUE(service_->IsFirstTimeSetup());
  ASSERT_TRUE(service_->CreatePassword("correct horse"));
  auto vault = authutils::ReadNVaultHeader();
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault->salt.size(), 16u);
  // The sealed form is 28 bytes longer than the 32-byte key inside it.
  EXPECT_EQ(vault->sealedKey.size(), 60u);
  auto key = KeyBytes();
  EXPECT_FALSE(std::all_of(key.begin(), key.end(), [](auto b) { return b == 0; }));
}

TEST_F(AuthServiceTest, UnlockWithTheRightPasswordGivesBackTheSameKey) {
  ASSERT_TRUE(service_->CreatePassword("correct horse"));
  auto created = KeyBytes();
  service_->ClearSession();

  // A second service has never held the key, so matching bytes can only have come from the header
  // on disk.
  auto fresh = NewService(ctx_);
  ASSERT_TRUE(fresh->DecryptDatabaseKey("correct horse"));
  auto key = fresh->GetDBKey();
  ASSERT_TRUE(key);
  (*key)->Use([&](auto bytes) { EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), created.begin())); });
}

TEST_F(AuthServiceTest, WrongOrEmptyPasswordIsInvalidAndKeepsTheState) {
  ASSERT_TRUE(service_->CreatePassword("correct horse"));
  auto before = KeyBytes();
  // The empty password gives "invalid password" and not "too short": unlocking does not apply the
  // minimum length that creation does.
  for (const char* wrong : {"wrong horse", ""}) {
    auto verified = service_->DecryptDatabaseKey(wrong);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), ErrInvalidPassword) << wrong;
  }
  // A failed verification while unlocked keeps the old key.
  EXPECT_EQ(KeyBytes(), before);
}

TEST_F(AuthServiceTest, TooLongPasswordIsRefusedBeforeTheVaultIsRead) {
  // No vault exists: reading it would give "failed to decrypt database".
  auto verified = service_->DecryptDatabaseKey(std::string(1001, 'p'));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), ErrPasswordTooLong);
}

TEST_F(AuthServiceTest, MissingOrDamagedVaultFailsToDecrypt) {
  auto missing = service_->DecryptDatabaseKey("correct horse");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ErrDecryptDatabase);

  WriteFileText(authutils::GetNVaultPath(), std::string("\x01\xFF\xFF", 3));
  auto damaged = service_->DecryptDatabaseKey("correct horse");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), ErrDecryptDatabase);
}

TEST_F(AuthServiceTest, ClearSessionZeroesTheKeyEveryHolderSees) {
  ASSERT_TRUE(service_->CreatePassword("correct horse"));
  auto held = service_->GetDBKey();
  ASSERT_TRUE(held);
  // Unlocking again while unlocked keeps the very same key object.
  ASSERT_TRUE(service_->DecryptDatabaseKey("correct horse"));
  EXPECT_EQ(service_->GetDBKey()->get(), held->get());

  service_->ClearSession();
  (*held)->Use([](auto bytes) {
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }));
  });
  auto locked = service_->GetDBKey();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().Text(), "database is locked");
}

TEST_F(AuthServiceTest, CreateRefusesAnExistingVaultAndLeavesItUntouched) {
  ASSERT_TRUE(service_->CreatePassword("correct horse"));
  // The file is compared byte by byte, and the first password must still unlock it afterwards.
  std::string vault = ReadFileText(authutils::GetNVaultPath());
  auto again = service_->CreatePassword("another password");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ErrVaultExists);
  EXPECT_EQ(ReadFileText(authutils::GetNVaultPath()), vault);
  EXPECT_TRUE(service_->DecryptDatabaseKey("correct horse"));
}

TEST_F(AuthServiceTest, FirstTimeSetupLooksAtTheVaultOnly) {
  // A database file without a vault still counts as first-time setup.
  WriteFileText(authutils::GetDatabasePath(), "a database without its vault");
  EXPECT_TRUE(service_->IsFirstTimeSetup());
}

TEST(AuthServiceSaltTest, TwoCreationsWithOnePasswordDiffer) {
  authutils::NVaultHeader headers[2];
  for (auto& header : headers) {
    // This home lasts for one turn of the loop, so the second creation finds no vault and is not
    // refused with ErrVaultExists. The header is copied to the outer array before the home is
    // gone.
    TempHome home;
    auto service = NewService(nullptr);
    ASSERT_TRUE(service->Initialize(nullptr));
    ASSERT_TRUE(service->CreatePassword("same password"));
    header = *authutils::ReadNVaultHeader();
  }
  EXPECT_NE(headers[0].salt, headers[1].salt);
  EXPECT_NE(headers[0].sealedKey, headers[1].sealedKey);
}

}  // namespace
}  // namespace nivra::auth
