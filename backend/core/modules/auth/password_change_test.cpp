// Changing the password at the key service, and the unlock rule for every
// state a change cut short can leave on disk, over real vault files.
#include <gtest/gtest.h>

#include <functional>

#include "backend/core/modules/auth/authutils/nvault.h"
#include "backend/core/modules/auth/authutils/nvault_change.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/auth/service.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::auth {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileText;
using testsupport::TempHome;
using testsupport::WriteFileText;

constexpr const char* kOld = "old password";
constexpr const char* kNew = "new password";

std::string KeyOf(Service& service) {
  auto key = service.GetDBKey();
  if (!key) return "";
  return (*key)->Use([](auto bytes) { return std::string(bytes.begin(), bytes.end()); });
}

// A vault made with kOld, whose headers under kOld and kNew are kept, with
// the database key they both seal and the blob bytes behind the header.
class PasswordChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto service = NewService(nullptr);
    ASSERT_TRUE(service->Initialize(nullptr));
    ASSERT_TRUE(service->CreatePassword(kOld));
    key_ = KeyOf(*service);
    // Stands in for the blobs: they must come through every change as they are.
    {
      std::string vault = ReadFileText(vaultPath_);
      WriteFileText(vaultPath_, vault + blobs_);
    }
    oldHeader_ = Header();
    ASSERT_TRUE(service->ChangePassword(kOld, kNew));
    newHeader_ = Header();
    ASSERT_NE(oldHeader_, newHeader_);
  }

  std::string Header() const { return ReadFileText(vaultPath_).substr(0, authutils::kHeaderSize); }
  void SetHeader(const std::string& header) const { WriteFileText(vaultPath_, header + blobs_); }

  // True when `password` unlocks a fresh service, which then holds the key.
  bool Opens(const std::string& password) const {
    auto service = NewService(nullptr);
    if (!service->DecryptDatabaseKey(password)) return false;
    EXPECT_EQ(KeyOf(*service), key_);
    return true;
  }

  TempHome home_;
  const fs::path vaultPath_ = authutils::GetNVaultPath();
  const fs::path replacementPath_ = authutils::GetNVaultReplacementPath();
  const std::string blobs_ = std::string(4096, '\x5C');
  std::string key_, oldHeader_, newHeader_;
};

TEST_F(PasswordChangeTest, SealsTheSameKeyUnderAFreshSaltAndLeavesTheRestOfTheVault) {
  EXPECT_FALSE(fs::exists(replacementPath_));
  EXPECT_EQ(ReadFileText(vaultPath_).substr(authutils::kHeaderSize), blobs_);
  auto header = authutils::ReadNVaultHeader();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->salt.size(), 16u);
  EXPECT_NE(std::string(header->salt.begin(), header->salt.end()), oldHeader_.substr(5, 16));
  EXPECT_FALSE(Opens(kOld));
  EXPECT_TRUE(Opens(kNew));
}

TEST_F(PasswordChangeTest, ErrorsAreCheckedInOrderAndLeaveTheHeaderAlone) {
  struct Case {
    const char* name;
    std::string current;
    std::string next;
    const Error* expected;
  };
  const std::vector<Case> cases{
      {"wrong current", kOld, "another password", &ErrInvalidPassword},
      {"wrong current before a weak next", kOld, "12345", &ErrInvalidPassword},
      {"current too long", std::string(1001, 'p'), "another password", &ErrPasswordTooLong},
      {"next too short", kNew, "12345", &ErrPasswordTooShort},
      {"next too long", kNew, std::string(1001, 'p'), &ErrPasswordTooLong},
  };
  auto service = NewService(nullptr);
  EXPECT_EQ(service->ChangePassword(kNew, "another password").error(), ErrSessionLocked);
  ASSERT_TRUE(service->DecryptDatabaseKey(kNew));
  for (const Case& c : cases) {
    auto changed = service->ChangePassword(c.current, c.next);
    ASSERT_FALSE(changed) << c.name;
    EXPECT_EQ(changed.error(), *c.expected) << c.name << ": " << changed.error().Text();
    EXPECT_EQ(Header(), newHeader_) << c.name;
    EXPECT_FALSE(fs::exists(replacementPath_)) << c.name;
    EXPECT_EQ(KeyOf(*service), key_) << c.name << ": the session must stay unlocked";
  }
}

// What a change cut short can leave: the vault's header as it was, torn, or
// new, and a replacement absent, partly written, or whole. Every case must
// open with the old or the new password; the one that opens resolves the
// change, durably: the replacement is gone and the vault holds that header.
struct LeftState {
  const char* name;
  std::function<std::string(const std::string& oldHeader, const std::string& newHeader)> vaultHeader;
  // nullopt: no replacement file.
  std::function<std::optional<std::string>(const std::string& newHeader)> replacement;
  bool oldOpens;
  bool newOpens;
};

void PrintTo(const LeftState& state, std::ostream* out) { *out << state.name; }

class UnlockRuleTest : public PasswordChangeTest, public ::testing::WithParamInterface<LeftState> {
 protected:
  void Leave() const {
    SetHeader(GetParam().vaultHeader(oldHeader_, newHeader_));
    fs::remove(replacementPath_);
    if (auto replacement = GetParam().replacement(newHeader_)) WriteFileText(replacementPath_, *replacement);
  }
};

TEST_P(UnlockRuleTest, OpensWithOldOrNewAndResolvesTheChange) {
  const LeftState& state = GetParam();
  ASSERT_TRUE(state.oldOpens || state.newOpens);
  for (const char* password : {kOld, kNew}) {
    SCOPED_TRACE(password);
    Leave();
    const std::string vaultBefore = ReadFileText(vaultPath_);
    const bool expected = password == kOld ? state.oldOpens : state.newOpens;
    ASSERT_EQ(Opens(password), expected);
    if (!expected) {
      // A wrong password changes nothing on disk.
      EXPECT_EQ(ReadFileText(vaultPath_), vaultBefore);
      EXPECT_EQ(fs::exists(replacementPath_), state.replacement(newHeader_).has_value());
      continue;
    }
    EXPECT_FALSE(fs::exists(replacementPath_));
    EXPECT_EQ(Header(), password == kOld ? oldHeader_ : newHeader_);
    EXPECT_EQ(ReadFileText(vaultPath_).substr(authutils::kHeaderSize), blobs_);
    // Resolved for good: only the password that opened still does.
    EXPECT_TRUE(Opens(password));
    EXPECT_FALSE(Opens(password == kOld ? kNew : kOld));
  }
}

std::string Torn(const std::string& front, const std::string& back, std::size_t at) {
  return front.substr(0, at) + back.substr(at);
}

INSTANTIATE_TEST_SUITE_P(
    States, UnlockRuleTest,
    ::testing::Values(
        LeftState{"NothingStarted", [](auto& o, auto&) { return o; }, [](auto&) { return std::nullopt; }, true, false},
        LeftState{"ReplacementEmpty", [](auto& o, auto&) { return o; },
                  [](auto&) { return std::optional<std::string>(""); }, true, false},
        LeftState{"ReplacementCutInItsSalt", [](auto& o, auto&) { return o; },
                  [](auto& n) { return std::optional<std::string>(n.substr(0, 12)); }, true, false},
        LeftState{"ReplacementCutInItsSealedKey", [](auto& o, auto&) { return o; },
                  [](auto& n) { return std::optional<std::string>(n.substr(0, 60)); }, true, false},
        // Its size written, its bytes not: zeros where the sealed key goes.
        LeftState{"ReplacementZeroFilledAtTheEnd", [](auto& o, auto&) { return o; },
                  [](auto& n) { return std::optional<std::string>(n.substr(0, 40) + std::string(216, '\0')); },
                  true, false},
        LeftState{"ReplacementWholeVaultOld", [](auto& o, auto&) { return o; },
                  [](auto& n) { return std::optional<std::string>(n); }, true, true},
        LeftState{"VaultTornInTheSalt", [](auto& o, auto& n) { return Torn(n, o, 10); },
                  [](auto& n) { return std::optional<std::string>(n); }, false, true},
        LeftState{"VaultTornInTheSealedKey", [](auto& o, auto& n) { return Torn(n, o, 50); },
                  [](auto& n) { return std::optional<std::string>(n); }, false, true},
        LeftState{"VaultHeaderZeroed", [](auto&, auto&) { return std::string(256, '\0'); },
                  [](auto& n) { return std::optional<std::string>(n); }, false, true},
        LeftState{"VaultNewReplacementLeft", [](auto&, auto& n) { return n; },
                  [](auto& n) { return std::optional<std::string>(n); }, false, true},
        LeftState{"Finished", [](auto&, auto& n) { return n; }, [](auto&) { return std::nullopt; }, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace nivra::auth
