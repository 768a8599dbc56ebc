// The content route as the window and the loopback host use it, against a
// real vault and SQLCipher database under a temporary home: ranges compared
// byte for byte with what was stored, the inert types, and the refusals of a
// tampered blob and a locked vault.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <random>
#include <thread>

#include "backend/app/app.h"
#include "backend/app/content_route.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/filestore/filestoreutils/blob_check.h"
#include "backend/core/modules/filestore/filestoreutils/rows.h"
#include "backend/core/modules/filestore/testing/filestore_fixture.h"
#include "backend/platform/mime/content_types.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"
#include "backend/testsupport/words.h"

namespace nivra::app {

class AppTestPeer {
 public:
  static std::shared_ptr<filestore::Service> Files(App& app) { return app.snapshot(app.fileService_); }
  static std::shared_ptr<database::DB> Db(App& app) { return app.snapshot(app.db_); }
  static std::int64_t DefaultFolderId(App& app) {
    std::lock_guard lock(app.refsMu_);
    return app.defaultFolderID_;
  }
};

namespace {

using filestoreutils::kCheckChunk;

struct Served {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  bool broke = false;  // a read failed before the promised length
};

// Reads a whole answer the way a host writes it out.
Served Take(contentserve::Answer answer) {
  Served served{answer.status, {}, {}, false};
  for (const auto& header : answer.headers) served.headers[header.name] = header.value;
  if (!answer.body) return served;
  std::vector<std::uint8_t> buffer(100'000);  // not a multiple of the chunk
  while (static_cast<std::int64_t>(served.body.size()) < answer.length) {
    auto read = answer.body->Read(buffer);
    if (!read || *read == 0) {
      served.broke = true;
      break;
    }
    served.body.append(reinterpret_cast<const char*>(buffer.data()), *read);
  }
  return served;
}

using testsupport::Words;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class ContentRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_->Startup(ctx_);
    ASSERT_TRUE(app_->CreatePassword("correct horse"));
  }

  std::int64_t Store(const std::string& name, const std::string& mime, const std::string& content) {
    filestore::testing::StringReader body(content);
    auto stored = AppTestPeer::Files(*app_)->StoreFile(AppTestPeer::DefaultFolderId(*app_),
                                                       static_cast<std::int64_t>(content.size()),
                                                       filestore::testing::Sha256Hex(content), name, mime, body);
    EXPECT_TRUE(stored) << name;
    return stored ? stored->ID : 0;
  }

  Served Get(std::int64_t id, std::string_view range = {}, std::string_view method = "GET") {
    return Take(AnswerContentRequest(*app_, method, "/files/" + std::to_string(id) + "/content", range));
  }

  // Flips one ciphertext byte of the file's blob, `at` bytes into its plaintext.
  void Tamper(std::int64_t id, std::int64_t at) {
    auto file = filestoreutils::FindLiveFile(*AppTestPeer::Db(*app_), id);
    ASSERT_TRUE(file && *file);
    auto vault = File::Open(authutils::GetNVaultPath(), O_RDWR);
    ASSERT_TRUE(vault);
    std::array<std::uint8_t, 1> byte{};
    const auto position = static_cast<std::uint64_t>((*file)->Offset + 12 + at);
    ASSERT_TRUE(vault->ReadExactAt(byte, position));
    byte[0] ^= 0x20;
    ASSERT_TRUE(vault->WriteAllAt(byte, position));
  }

  testsupport::TempHome home_;
  std::shared_ptr<testsupport::RecordingContext> ctx_ = std::make_shared<testsupport::RecordingContext>();
  std::unique_ptr<App> app_ = NewApp();
};

// Three whole chunks and a part of a fourth.
const std::string kVideo = RandomBytes(3 * kCheckChunk + 12'345, 1);

TEST_F(ContentRouteTest, RangesAreServedByteForByteAsStored) {
  const std::int64_t id = Store("clip.mp4", "video/mp4", kVideo);
  const auto size = static_cast<std::int64_t>(kVideo.size());
  const std::string total = "/" + std::to_string(size);
  const auto chunk = static_cast<std::int64_t>(kCheckChunk);
  struct Case {
    std::string range;
    int status;
    std::int64_t first, length;  // of kVideo
    std::string contentRange;
  };
  const Case cases[] = {
      {"", 200, 0, size, ""},
      {"bytes=0-99", 206, 0, 100, "bytes 0-99" + total},
      // Across two chunk boundaries.
      {"bytes=" + std::to_string(chunk - 10) + "-" + std::to_string(2 * chunk + 9), 206, chunk - 10, chunk + 20,
       "bytes " + std::to_string(chunk - 10) + "-" + std::to_string(2 * chunk + 9) + total},
      {"bytes=-1000", 206, size - 1000, 1000, "bytes " + std::to_string(size - 1000) + "-" + std::to_string(size - 1) + total},
      {"bytes=" + std::to_string(3 * chunk) + "-", 206, 3 * chunk, size - 3 * chunk,
       "bytes " + std::to_string(3 * chunk) + "-" + std::to_string(size - 1) + total},
      {"bytes=" + std::to_string(size - 1) + "-" + std::to_string(size + 5000), 206, size - 1, 1,
       "bytes " + std::to_string(size - 1) + "-" + std::to_string(size - 1) + total},
      {"bytes=-" + std::to_string(size + 1), 206, 0, size, "bytes 0-" + std::to_string(size - 1) + total},
      // Several ranges: the first alone, as one 206.
      {"bytes=500-599, 0-9", 206, 500, 100, "bytes 500-599" + total},
      {"bytes=" + std::to_string(size) + "-", 416, 0, 0, "bytes */" + std::to_string(size)},
      {"bytes=-0", 416, 0, 0, "bytes */" + std::to_string(size)},
      // Not understood, so ignored: the whole file.
      {"items=0-5", 200, 0, size, ""},
      {"bytes=9-3", 200, 0, size, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Served served = Get(id, c.range);
    EXPECT_EQ(served.status, c.status);
    EXPECT_FALSE(served.broke);
    EXPECT_EQ(served.body.size(), static_cast<std::size_t>(c.length));
    EXPECT_TRUE(served.body == kVideo.substr(static_cast<std::size_t>(c.first), static_cast<std::size_t>(c.length)));
    EXPECT_EQ(served.headers["Content-Length"], std::to_string(c.length));
    EXPECT_EQ(served.headers.contains("Content-Range") ? served.headers["Content-Range"] : "", c.contentRange);
  }
  Served head = Get(id, "bytes=10-19", "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.headers["Content-Length"], "10");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(ContentRouteTest, EveryAnswerIsInertAndUncached) {
  const std::string script = "<script>window.__nivraHost.call('DeleteFolders',[[1]])</script>";
  struct Case {
    std::string name, mime;
    std::string content;
    std::string type;
  };
  const Case cases[] = {
      {"photo.png", "image/png", filestore::testing::PngBytes(), "image/png"},
      {"notes.md", "text/markdown", "# notes\n", "text/plain; charset=utf-8"},
      {"main.cpp", "application/octet-stream", "int main() {}\n", "text/plain; charset=utf-8"},
      {"song.mp3", "audio/mpeg", RandomBytes(5000, 2), "audio/mpeg"},
      {"paper.pdf", "application/pdf", "%PDF-1.4\n%%EOF\n", "application/pdf"},
      {"page.html", "text/html", "<!doctype html>" + script, "application/octet-stream"},
      {"drawing.svg", "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'>" + script + "</svg>",
       "application/octet-stream"},
      {"feed.xml", "text/xml", "<?xml version='1.0'?><a/>", "application/octet-stream"},
      {"page.xhtml", "application/xhtml+xml", "<html/>", "application/octet-stream"},
      {"tool.exe", "application/x-msdownload", "MZ", "application/octet-stream"},
      // A claimed type the list does not hold, with an extension it does.
      {"photo.png", "image/svg+xml", filestore::testing::PngBytes(), "image/png"},
  };
  std::vector<Served> answers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " as " + c.mime);
    Served served = Get(Store(c.name, c.mime, c.content));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.headers["Content-Type"], c.type);
    EXPECT_TRUE(served.body == c.content);
    answers.push_back(std::move(served));
  }
  answers.push_back(Get(999'999));
  answers.push_back(Take(AnswerContentRequest(*app_, "POST", "/files/1/content", "")));
  for (const Served& served : answers) {
    SCOPED_TRACE(served.status);
    EXPECT_EQ(served.headers.at("Cache-Control"), "no-store");
    EXPECT_EQ(served.headers.at("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(served.headers.at("Content-Security-Policy"), "sandbox; default-src 'none'");
    EXPECT_EQ(served.headers.at("Accept-Ranges"), "bytes");
  }
}

// What the window plays and shows by URL: the pictures WebKit decodes itself,
// PDF (read by the page), and the containers whose demuxers the package's
// GStreamer plugins carry. Written out here rather than read from the table,
// so that an entry offering a kind under a type the window cannot take fails.
const std::map<platform::PreviewKind, std::set<std::string, std::less<>>> kWindowTakes{
    {platform::PreviewKind::kImage, {"image/jpeg", "image/png", "image/gif", "image/webp", "image/bmp"}},
    {platform::PreviewKind::kPdf, {"application/pdf"}},
    {platform::PreviewKind::kVideo,
     {"video/mp4", "video/quicktime", "video/webm", "video/ogg", "video/x-matroska", "video/3gpp", "video/3gpp2",
      "video/x-msvideo"}},
    {platform::PreviewKind::kAudio,
     {"audio/mpeg", "audio/mp4", "audio/aac", "audio/wav", "audio/ogg", "audio/webm", "audio/flac", "audio/amr"}},
};

// Every extension and every name of a type the page offers to show by URL is
// served under a type the window takes for that kind: claimed by its type, by
// one of its aliases, or by nothing but its name, as the file rows tell it.
TEST_F(ContentRouteTest, EveryKindThePageShowsByUrlIsServedAsOneTheWindowTakes) {
  std::size_t checked = 0;
  for (const platform::ContentType& entry : platform::ContentTypes()) {
    const auto takes = kWindowTakes.find(entry.preview);
    if (takes == kWindowTakes.end()) continue;
    std::vector<std::pair<std::string, std::string>> files;  // claimed type, name
    for (std::string_view extension : Words(entry.extensions)) {
      files.emplace_back("application/octet-stream", "file." + std::string(extension));
      files.emplace_back("", "FILE." + Upper(extension));
    }
    files.emplace_back(entry.type, "unnamed");
    for (std::string_view alias : Words(entry.aliases)) files.emplace_back(alias, "unnamed");
    for (const auto& [claimed, name] : files) {
      SCOPED_TRACE(name + " claimed as " + claimed);
      EXPECT_EQ(platform::PresentationOf(claimed, name).preview, entry.preview);
      Served served = Get(Store(name, claimed, "abc"));
      EXPECT_EQ(served.status, 200);
      EXPECT_TRUE(takes->second.contains(served.headers["Content-Type"])) << served.headers["Content-Type"];
      ++checked;
    }
  }
  // The files the page once offered to play while they were served as bytes.
  for (const auto& [name, type] : {std::pair{"voice.m4a", "audio/mp4"}, {"take.flac", "audio/flac"},
                                   {"IMG_0001.MOV", "video/quicktime"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Get(Store(name, "application/octet-stream", "abc")).headers["Content-Type"], type);
  }
  EXPECT_GT(checked, 40u);
}

TEST_F(ContentRouteTest, UnknownFilesAndPathsAreNotFound) {
  const std::int64_t id = Store("a.txt", "text/plain", "abc");
  ASSERT_TRUE(AppTestPeer::Files(*app_)->DeleteFiles({Store("gone.txt", "text/plain", "gone")}));
  for (const std::string& path : std::vector<std::string>{"/files/999999/content", "/files/0/content", "/files//content", "/files/-1/content",
                           "/files/01/content", "/files/1x/content", "/files/99999999999999999999999/content",
                           "/files/" + std::to_string(id) + "/content/", "/files/" + std::to_string(id) + "/",
                           "/files/" + std::to_string(id + 1) + "/content"}) {
    SCOPED_TRACE(path);
    Served served = Take(AnswerContentRequest(*app_, "GET", path, ""));
    EXPECT_EQ(served.status, 404);
    EXPECT_TRUE(served.body.empty());
  }
  EXPECT_EQ(Get(id).body, "abc");
  EXPECT_EQ(Get(Store("empty.txt", "text/plain", "")).status, 200);
}

TEST_F(ContentRouteTest, ATamperedBlobServesNothing) {
  const std::int64_t id = Store("clip.mp4", "video/mp4", kVideo);
  Tamper(id, 3 * kCheckChunk + 7);
  for (const char* range : {"", "bytes=0-99", "bytes=-10"}) {
    SCOPED_TRACE(range);
    Served served = Get(id, range);
    EXPECT_EQ(served.status, 500);
    EXPECT_TRUE(served.body.empty());
    EXPECT_EQ(served.headers["Content-Length"], "0");
  }
}

TEST_F(ContentRouteTest, ABlobChangedAfterItsCheckIsRefusedWhereItChanged) {
  const std::int64_t id = Store("clip.mp4", "video/mp4", kVideo);
  ASSERT_EQ(Get(id, "bytes=0-9").status, 206);
  // A reader that has begun, and will reach the changed chunk later.
  contentserve::Answer streaming = AnswerContentRequest(*app_, "GET", "/files/" + std::to_string(id) + "/content", "");
  ASSERT_EQ(streaming.status, 200);

  Tamper(id, 2 * kCheckChunk + 100);
  // A chunk the change did not touch is still the one authenticated.
  EXPECT_TRUE(Get(id, "bytes=0-99").body == kVideo.substr(0, 100));
  Served changed = Get(id, "bytes=" + std::to_string(2 * kCheckChunk) + "-" + std::to_string(2 * kCheckChunk + 99));
  EXPECT_EQ(changed.status, 500);
  EXPECT_TRUE(changed.body.empty());
  // The stale check is gone: the whole blob is authenticated again, and fails.
  EXPECT_EQ(Get(id, "bytes=0-99").status, 500);

  Served rest = Take(std::move(streaming));
  EXPECT_TRUE(rest.broke);
  EXPECT_EQ(rest.body.size() / kCheckChunk, 2u) << "bytes were served past the changed chunk";
  EXPECT_TRUE(rest.body == kVideo.substr(0, rest.body.size()));
}

// A player opens several ranges of a file it has never read at once; they
// wait for one check rather than race over it.
TEST_F(ContentRouteTest, RangesAskedForAtOnceAllComeRight) {
  const std::int64_t id = Store("clip.mp4", "video/mp4", kVideo);
  const std::int64_t other = Store("other.mp4", "video/mp4", kVideo.substr(1000));
  std::vector<std::thread> players;
  std::vector<Served> served(8);
  for (std::size_t i = 0; i < served.size(); ++i) {
    players.emplace_back([&, i] {
      const std::int64_t first = static_cast<std::int64_t>(i * kCheckChunk / 3);
      served[i] = Get(i % 4 == 3 ? other : id, "bytes=" + std::to_string(first) + "-" + std::to_string(first + 99));
    });
  }
  for (auto& player : players) player.join();
  for (std::size_t i = 0; i < served.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(served[i].status, 206);
    const std::size_t first = i * kCheckChunk / 3 + (i % 4 == 3 ? 1000 : 0);
    EXPECT_TRUE(served[i].body == kVideo.substr(first, 100));
  }
}

TEST_F(ContentRouteTest, NothingIsServedWhileLockedAndALockEndsAStream) {
  const std::int64_t id = Store("clip.mp4", "video/mp4", kVideo);
  contentserve::Answer streaming = AnswerContentRequest(*app_, "GET", "/files/" + std::to_string(id) + "/content", "");
  ASSERT_EQ(streaming.status, 200);
  std::vector<std::uint8_t> buffer(1000);
  ASSERT_TRUE(streaming.body->Read(buffer));

  ASSERT_TRUE(app_->LockApp());
  EXPECT_FALSE(streaming.body->Read(buffer));
  for (const char* method : {"GET", "HEAD"}) {
    Served served = Take(AnswerContentRequest(*app_, method, "/files/" + std::to_string(id) + "/content", ""));
    EXPECT_EQ(served.status, 403);
    EXPECT_TRUE(served.body.empty());
  }

  // The next session serves the file again; the old stream stays ended.
  ASSERT_TRUE(app_->VerifyPassword("correct horse"));
  EXPECT_FALSE(streaming.body->Read(buffer));
  EXPECT_TRUE(Get(id, "bytes=-5").body == kVideo.substr(kVideo.size() - 5));
}

}  // namespace
}  // namespace nivra::app
