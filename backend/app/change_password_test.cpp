// Changing the password through the facade: each refusal with its fixed
// text and the vault untouched, and a change that keeps the session and the
// files while only the new password opens the vault afterwards.
#include "backend/app/app.h"

#include <gtest/gtest.h>

#include <functional>

#include "backend/core/modules/auth/authutils/nvault.h"
#include "backend/core/modules/auth/authutils/nvault_change.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/filestore/testing/filestore_fixture.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app {

// Reaches App members that the facade does not offer: the activity tracker, and the file service
// with the default folder's id.
class AppTestPeer {
 public:
  // The activity counts as running for as long as the returned scope lives, so the caller has to
  // hold it across the call under test.
  static VaultActivity::Scope Working(App& app) { return app.activity_.Enter(); }
  static std::int64_t Store(App& app, const std::string& name, const std::string& content) {
    // Size and hash are both taken from `content`, so what is declared to StoreFile matches what
    // `body` delivers.
    filestore::testing::StringReader body(content);
    auto stored = app.snapshot(app.fileService_)
                      ->StoreFile(app.defaultFolderID_, static_cast<std::int64_t>(content.size()),
                                  filestore::testing::Sha256Hex(content), name, "text/plain", body);
    // ASSERT_TRUE needs a function returning void, so a failed store is recorded here and the
    // caller gets id 0.
    EXPECT_TRUE(stored) << stored.error().Text();
    return stored ? stored->ID : 0;
  }
};

namespace {

using testsupport::ReadFileText;

constexpr const char* kOld = "correct horse";
constexpr const char* kNew = "battery staple";

// Turns success and refusal into one string, so a single EXPECT_EQ covers both and prints the
// error text on a mismatch.
std::string Outcome(const Status& status) { return status ? "ok" : status.error().Text(); }

class ChangePasswordTest : public ::testing::Test {
 protected:
  // Creating the password also opens the session the tests start from, with kOld as the current
  // password.
  void SetUp() override {
    app_->Startup(ctx_);
    ASSERT_TRUE(app_->CreatePassword(kOld));
  }

  std::string Vault() const { return ReadFileText(authutils::GetNVaultPath()); }

  // The exported copies' contents, in the order of `ids`.
  std::vector<std::string> Exported(const std::vector<std::int64_t>& ids) {
    std::vector<std::string> contents;
    auto paths = app_->ExportFiles(ids);
    EXPECT_TRUE(paths) << paths.error().Text();
    // EXPECT_TRUE does not stop the function, so the missing result must not be dereferenced
    // below.
    if (!paths) return contents;
    for (const auto& path : *paths) {
      contents.push_back(ReadFileText(path));
      // Each copy goes once it is read, so a second export of the same ids does not meet the first
      // one's files.
      std::filesystem::remove(path);
    }
    return contents;
  }

  // Declared first, so the temporary home exists before NewApp runs and is removed only after the
  // app is destroyed.
  testsupport::TempHome home_;
  std::shared_ptr<testsupport::RecordingContext> ctx_ = std::make_shared<testsupport::RecordingContext>();
  std::unique_ptr<App> app_ = NewApp();
};

TEST_F(ChangePasswordTest, RefusalsGiveTheirFixedTextAndChangeNothing) {
  struct Case {
    const char* name;
    std::string current;
    std::string next;
    std::string expected;
    // Runs just before the change; a returned scope keeps an activity going during it, and the
    // default holds none.
    std::function<std::optional<VaultActivity::Scope>(App&)> before = [](App&) { return std::nullopt; };
  };
  // The length cases sit one step outside the limits: 5 characters against 6, and 1001 against
  // 1000. The locked case comes last because nothing unlocks the app again within the loop.
  const std::vector<Case> cases{
      {"wrong current", "wrong horse", kNew, "invalid password"},
      {"next too short", kOld, "12345", "password must be at least 6 characters"},
      {"next too long", kOld, std::string(1001, 'p'), "password must not exceed 1000 characters"},
      {"an export or deletion running", kOld, kNew, "vault busy",
       [](App& a) { return std::optional(AppTestPeer::Working(a)); }},
      {"locked", kOld, kNew, "file service not initialized", [](App& a) {
         (void)a.LockApp();
         return std::nullopt;
       }},
  };
  const std::string vaultBefore = Vault();
  for (const Case& c : cases) {
    {
      // Held until the inner block ends, so the vault is busy during the call and free again for
      // the checks and the next case.
      auto working = c.before(*app_);
      EXPECT_EQ(Outcome(app_->ChangePassword(c.current, c.next)), c.expected) << c.name;
    }
    EXPECT_EQ(Vault(), vaultBefore) << c.name;
    EXPECT_FALSE(std::filesystem::exists(authutils::GetNVaultReplacementPath())) << c.name;
    // The locked case has no session left to check.
    if (c.expected != "file service not initialized") {
      EXPECT_TRUE(app_->GetStoredFolders()) << c.name << ": the session must stay unlocked";
    }
  }
  // The app is still locked from the last case, so these two show which password opens the vault
  // after all the refusals.
  EXPECT_EQ(Outcome(app_->VerifyPassword(kNew)), "invalid password");
  EXPECT_EQ(Outcome(app_->VerifyPassword(kOld)), "ok");
}

TEST_F(ChangePasswordTest, OnlyTheNewPasswordOpensAndTheSessionAndFilesAreKept) {
  const std::vector<std::int64_t> ids{AppTestPeer::Store(*app_, "a.txt", "first file"),
                                      AppTestPeer::Store(*app_, "b.txt", std::string(70000, 'b'))};
  const std::vector<std::string> contents{"first file", std::string(70000, 'b')};
  const std::string before = Vault();

  ASSERT_EQ(Outcome(app_->ChangePassword(kOld, kNew)), "ok");
  // Still unlocked, on the same database.
  EXPECT_EQ(Exported(ids), contents);
  const std::string after = Vault();
  EXPECT_NE(after.substr(0, authutils::kHeaderSize), before.substr(0, authutils::kHeaderSize));
  // The stored data past the header stays byte for byte the same, so a password change does not
  // rewrite the files.
  EXPECT_EQ(after.substr(authutils::kHeaderSize), before.substr(authutils::kHeaderSize))
      << "nothing but the header may change";
  EXPECT_FALSE(std::filesystem::exists(authutils::GetNVaultReplacementPath()));

  // Ends the session that survived the change, so the passwords are now tried against the vault as
  // it was left.
  ASSERT_TRUE(app_->LockApp());
  EXPECT_EQ(Outcome(app_->VerifyPassword(kOld)), "invalid password");
  ASSERT_EQ(Outcome(app_->VerifyPassword(kNew)), "ok");
  EXPECT_EQ(Exported(ids), contents);
  // The old one is refused as a current password too.
  EXPECT_EQ(Outcome(app_->ChangePassword(kOld, "third password")), "invalid password");
}

}  // namespace
}  // namespace nivra::app
