// A real vault and database under a temporary home, with helpers to put
// files in and look at what the vault holds.
#pragma once

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "backend/base/hex.h"
#include "backend/core/modules/auth/authutils/encryption.h"
#include "backend/core/modules/auth/authutils/nvault.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/filestore/filestoreutils/file_key.h"
#include "backend/core/modules/filestore/service.h"
#include "backend/core/modules/filestore/testing/store_watch.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::filestore::testing {

// Gives 64 lower-case hex digits, the form a store compares the claimed digest with: the same
// digest in upper case is refused as a mismatch.
inline std::string Sha256Hex(std::string_view data) {
  std::uint8_t digest[32];
  EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr);
  return HexLower(digest);
}

// Serves a string in small, uneven reads, failing with `error` after
// `failAfter` bytes when asked to.
class StringReader : public Reader {
 public:
  // `failAfter` must not exceed the size of `data`, because it replaces that size as the limit
  // `Read` copies up to.
  explicit StringReader(std::string data, std::optional<std::size_t> failAfter = std::nullopt,
                        Error error = Error("connection reset"))
      : data_(std::move(data)), failAfter_(failAfter), error_(std::move(error)) {}

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    // Checked before copying, so the bytes ahead of `failAfter` are all delivered and the error
    // comes on the read after them.
    if (failAfter_ && position_ >= *failAfter_) return Fail(error_);
    std::size_t limit = failAfter_ ? *failAfter_ : data_.size();
    // With a large buffer, 20000 bytes arrive as 7919, 7919 and 4162; the next read returns 0,
    // which marks the end.
    std::size_t n = std::min({buffer.size(), limit - position_, std::size_t{7919}});
    std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::string data_;
  std::optional<std::size_t> failAfter_;
  Error error_;
  std::size_t position_ = 0;
};

inline std::string PngBytes() {
  // The explicit lengths here and below are needed because the literals hold zero bytes, at which
  // a plain string constructor would stop.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29);
  png += std::string("\x1f\xf3\xff\x61", 4);
  png += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return png;
}

inline std::string JpegBytes() {
  std::string jpeg("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  jpeg += std::string("\xff\xdb\x00\x43\x00", 5) + std::string(64, '\x10');
  jpeg += std::string("\xff\xd9", 2);
  return jpeg;
}

class FileStoreTest : public ::testing::Test {
 protected:
  // A failed ASSERT ends the set-up and gtest then skips the test body, so tests may use `db_` and
  // `store_` unchecked.
  void SetUp() override {
    ASSERT_TRUE(authutils::InitializeNVaultHeader(Bytes(16, 1), Bytes(60, 2)));
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    // The database is opened with the same bytes, so `key_` and `db_` belong to one session.
    key_ = std::make_shared<authutils::DatabaseKey>(bytes);
    auto db = database::Initialize(authutils::GetDatabasePath(), bytes);
    ASSERT_TRUE(db);
    db_ = *db;
    // Folder 1 is the default of `Store` and `StoreOk`, so its row has to exist before the first
    // store.
    ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name) VALUES (1, 'Received Files')"));
    store_ = NewService(ctx_, db_, key_, deps_);
  }

  // Claims the true size and digest, so a refusal has another cause. Each call has its own reader,
  // which lets several threads store at once.
  Result<FileMetadata> Store(const std::string& content, const std::string& name = "file.bin",
                             const std::string& mime = "application/octet-stream", std::int64_t folder = 1) {
    StringReader reader(content);
    return store_->StoreFile(folder, static_cast<std::int64_t>(content.size()), Sha256Hex(content), name, mime,
                             reader);
  }

  FileMetadata StoreOk(const std::string& content, const std::string& name = "file.bin",
                       const std::string& mime = "application/octet-stream", std::int64_t folder = 1) {
    auto stored = Store(content, name, mime, folder);
    // ASSERT cannot be used in a function that returns a value; after a failure the test goes on
    // with empty metadata.
    EXPECT_TRUE(stored) << (stored ? "" : stored.error().Text());
    return stored ? *stored : FileMetadata{};
  }

  std::string Vault() { return testsupport::ReadFileText(authutils::GetNVaultPath()); }
  std::int64_t VaultSize() { return static_cast<std::int64_t>(std::filesystem::file_size(authutils::GetNVaultPath())); }

  // The plaintext of a stored blob, opened with the file's own key.
  std::optional<std::string> OpenStored(std::int64_t offset, std::int64_t length, const std::string& uuid) {
    std::string vault = Vault();
    // `substr` would quietly shorten a blob that runs past the end of the vault, and throw for an
    // offset beyond it.
    if (offset + length > static_cast<std::int64_t>(vault.size())) return std::nullopt;
    auto fileKey = key_->Use([&](auto bytes) { return filestoreutils::GenerateFileKey(uuid, bytes); });
    auto box = AsBytes(std::string_view(vault).substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    auto opened = authutils::DecryptData(box, fileKey);
    if (!opened) return std::nullopt;
    return std::string(opened->begin(), opened->end());
  }

  // A failed query gives -1, which cannot pass for an expected count of 0.
  std::int64_t Count(const std::string& sql) { return db_->QueryInt64(sql).value_or(-1); }

  // free_spaces as "id:offset:length" rows in id order.
  std::vector<std::string> FreeList() {
    auto conn = db_->Acquire();
    auto rows = conn->Query("SELECT id, offset, length FROM free_spaces ORDER BY id");
    std::vector<std::string> list;
    while (*rows->Step()) {
      list.push_back(std::to_string(rows->Int64(0)) + ":" + std::to_string(rows->Int64(1)) + ":" +
                     std::to_string(rows->Int64(2)));
    }
    return list;
  }

  // Declared first and so destroyed last: the store and the database are let go while their
  // directory still exists.
  testsupport::TempHome home_;
  std::shared_ptr<testsupport::RecordingContext> ctx_ = std::make_shared<testsupport::RecordingContext>();
  std::shared_ptr<authutils::DatabaseKey> key_;
  std::shared_ptr<database::DB> db_;
  // What the stores of a test are made with: one book of regions, which,
  // like their group commits, reports to `watch_`.
  std::shared_ptr<StoreWatch> watch_ = std::make_shared<StoreWatch>();
  // Holds bare pointers to `watch_`, which must therefore be declared earlier and outlive it.
  // Tests pass these dependencies to a second service to share the same regions.
  Dependencies deps_{.regions = std::make_shared<VaultRegions>(watch_.get()), .observer = watch_.get()};
  std::shared_ptr<Service> store_;
};

}  // namespace nivra::filestore::testing
