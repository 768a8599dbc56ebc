// nivra-benchhost: the desktop side of `make bench`, in a process of its own
// so that its memory is the receiver's alone.
//
// The facade runs with a context that confirms every registration and accepts
// every batch at once (as the QR mode does) and keeps the steady-clock time of
// every transfer event. Commands arrive as JSON lines on standard input; each
// gets exactly one JSON line on standard output. Data locations come from HOME
// and the XDG variables, as for the window.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "backend/app/app.h"
#include "backend/app/content_route.h"
#include "backend/base/regular_file.h"
#include "backend/core/database/database.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/auth/service.h"
#include "backend/core/modules/filestore/filestoreutils/blob.h"
#include "backend/core/modules/filestore/filestoreutils/file_key.h"
#include "backend/core/modules/filestore/filestoreutils/rows.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the user's answers off the thread that emitted the event, as the page
// would: the emitting service may still hold its own lock.
class Answerer {
 public:
  Answerer() : thread_([this] { Run(); }) {}
  ~Answerer() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> work) {
    {
      std::lock_guard lock(mu_);
      work_.push_back(std::move(work));
    }
    changed_.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return done_ || !work_.empty(); });
        if (work_.empty()) return;
        work = std::move(work_.front());
        work_.pop_front();
      }
      work();
    }
  }
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> work_;
  bool done_ = false;
  std::thread thread_;
};

struct TimedEvent {
  std::string name;
  std::int64_t ns;
  std::string fileId;  // several uploads of one batch may run at once
};

class BenchContext : public nivra::platform::AppContext {
 public:
  void SetApp(nivra::app::App* app) { app_ = app; }

  void EmitEvent(std::string_view name, const json& payload) override {
    const std::int64_t ns = NowNs();
    if (name == "register-request-received") {
      answerer_.Post([this] { (void)app_->ConfirmRegistration(); });
    } else if (name == "prepare-upload-request") {
      std::string session = payload.value("sessionId", "");
      answerer_.Post([this, session] { (void)app_->AcceptTransfer(session); });
    }
    std::lock_guard lock(mu_);
    if (name == "certificate-hash" && payload.is_string()) fingerprint_ = payload.get<std::string>();
    if (name.starts_with("file-")) {
      events_.push_back({std::string(name), ns, payload.is_object() ? payload.value("fileId", "") : ""});
      if (name == "file-received") ++received_;
      if (name == "file-receive-failed") ++failed_;
    }
    changed_.notify_all();
  }

  void FatalLog(std::string_view message) override {
    std::fprintf(stderr, "nivra-benchhost: %.*s\n", static_cast<int>(message.size()), message.data());
    std::_Exit(1);
  }

  std::string WaitForFingerprint(std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, timeout, [&] { return !fingerprint_.empty(); });
    return fingerprint_;
  }

  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
    received_ = failed_ = 0;
    fingerprint_.clear();
  }

  // The transfer events so far, once `count` files were stored or failed or
  // `timeout` passed.
  json WaitForFiles(std::size_t count, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, timeout, [&] { return received_ + failed_ >= count; });
    json events = json::array();
    for (const auto& event : events_) events.push_back({event.name, event.ns, event.fileId});
    return {{"received", received_}, {"failed", failed_}, {"events", std::move(events)}};
  }

 private:
  nivra::app::App* app_ = nullptr;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<TimedEvent> events_;
  std::size_t received_ = 0;
  std::size_t failed_ = 0;
  std::string fingerprint_;
  Answerer answerer_;  // last: it must stop before the rest goes
};

// A port that was free a moment ago; the server binds it right after.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// VmRSS and VmHWM of this process, in KiB.
json Memory() {
  std::ifstream status("/proc/self/status");
  json memory = {{"rssKiB", 0}, {"hwmKiB", 0}};
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) memory["rssKiB"] = std::stoll(line.substr(6));
    if (line.starts_with("VmHWM:")) memory["hwmKiB"] = std::stoll(line.substr(6));
  }
  return memory;
}

// Lowers the peak to the present size, so that the next peak belongs to what
// runs next.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

std::vector<std::int64_t> Ids(const json& value) {
  std::vector<std::int64_t> ids;
  if (value.is_array()) {
    for (const auto& id : value) ids.push_back(id.get<std::int64_t>());
  }
  return ids;
}

// Single-thread throughput, in MB/s, of AES-256-GCM sealing and of SHA-256
// through OpenSSL's EVP interface on 1 MiB buffers: the two kinds of work
// that every received byte goes through.
json CryptoLimits(double seconds) {
  constexpr std::size_t kBuffer = 1 << 20;
  std::vector<std::uint8_t> in(kBuffer), out(kBuffer + 16);
  std::uint8_t key[32], iv[12], digest[32];
  RAND_bytes(in.data(), static_cast<int>(in.size()));
  RAND_bytes(key, sizeof key);
  RAND_bytes(iv, sizeof iv);
  auto rate = [&](auto&& step) {
    std::size_t bytes = 0;
    auto started = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
      step();
      bytes += kBuffer;
      elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    }
    return static_cast<double>(bytes) / elapsed / 1e6;
  };
  EVP_CIPHER_CTX* gcm = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(gcm, EVP_aes_256_gcm(), nullptr, key, iv);
  double gcmRate = rate([&] {
    int n = 0;
    EVP_EncryptUpdate(gcm, out.data(), &n, in.data(), static_cast<int>(in.size()));
  });
  EVP_CIPHER_CTX_free(gcm);
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  double shaRate = rate([&] {
    EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
    EVP_DigestUpdate(sha, in.data(), in.size());
    EVP_DigestFinal_ex(sha, digest, nullptr);
  });
  EVP_MD_CTX_free(sha);
  return {{"ok", true}, {"gcmMBps", gcmRate}, {"sha256MBps", shaRate}};
}

json Failure(const nivra::Error& error) { return {{"ok", false}, {"error", error.Text()}}; }

// The shape of a vault written straight into its database by Seed.
struct SeedShape {
  std::int64_t folders = 0;
  std::int64_t files = 0;          // live files in all
  std::int64_t largestFolder = 0;  // live files of the first folder; the rest share the others evenly
  std::int64_t freeRegions = 0;    // deleted files, each leaving its region free
};

// Every file row with its place in the vault, in one statement, as a run of
// slots through the vault: slot n holds a blob of 64 to 128 KiB right after
// slot n - 1; the deleted ones are spread evenly among the live ones and keep
// their soft-deleted rows, as deletions leave them. Each row's folder follows
// from how many live files came before it, so that folders fill one after the
// other, as batches do. ?1 first vault offset, ?2 slots, ?3 deleted slots,
// ?4 live files, ?5 files of the first folder, ?6 folders, ?7 first folder id.
constexpr std::string_view kSeedFiles = R"sql(
INSERT INTO files (uuid, name, size, folder_id, mime_type, offset, length, is_deleted, created_at, updated_at)
WITH RECURSIVE slot(n, off, live, h) AS (
  SELECT 0, ?1, 0, lower(hex(randomblob(16)))
  UNION ALL
  SELECT n + 1, off + 65536 + (n * 7919) % 65536 + 28, live + 1 - ((n + 1) * ?3 / ?2 - n * ?3 / ?2),
         lower(hex(randomblob(16)))
  FROM slot WHERE n + 1 < ?2
),
placed(n, off, idx, deleted, h) AS (
  SELECT n, off, min(live, ?4 - 1), (n + 1) * ?3 / ?2 - n * ?3 / ?2, h FROM slot
)
SELECT substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || substr(h, 14, 3) || '-a' || substr(h, 18, 3) || '-' ||
         substr(h, 21, 12),
       'IMG_' || n || '.jpg', 65536 + (n * 7919) % 65536,
       ?7 + CASE WHEN idx < ?5 THEN 0 ELSE 1 + (idx - ?5) * (?6 - 1) / (?4 - ?5) END,
       'image/jpeg', off, 65536 + (n * 7919) % 65536 + 28, deleted,
       datetime('now', '-' || (?2 - n) || ' seconds'), datetime('now', '-' || (?2 - n) || ' seconds')
FROM placed
)sql";

// The vault's key and database with a key service and a connection of
// their own, while the facade is locked; ClearSession wipes the key again.
struct LockedSession {
  std::shared_ptr<nivra::auth::Service> auth;
  std::shared_ptr<const nivra::authutils::DatabaseKey> key;
  std::shared_ptr<nivra::database::DB> db;
};

nivra::Result<LockedSession> OpenBesideLockedFacade(BenchContext& ctx, const std::string& password) {
  auto ctxRef = std::shared_ptr<nivra::platform::AppContext>(&ctx, [](auto*) {});
  LockedSession session{nivra::auth::NewService(ctxRef), nullptr, nullptr};
  if (auto ready = session.auth->Initialize(ctxRef); !ready) return nivra::Fail(ready.error());
  if (auto unlocked = session.auth->DecryptDatabaseKey(password); !unlocked) return nivra::Fail(unlocked.error());
  auto key = session.auth->GetDBKey();
  if (!key) return nivra::Fail(key.error());
  session.key = *key;
  auto db = session.key->Use([](std::span<const std::uint8_t, 32> bytes) {
    return nivra::database::Initialize(nivra::authutils::GetDatabasePath(), bytes);
  });
  if (!db) return nivra::Fail(db.error());
  session.db = *db;
  return session;
}

// Writes a vault of the given shape straight into the database, in one
// transaction, while the facade is locked: folders, file rows and the free
// regions of the deleted ones, with plain inserts into the tables as they
// are, so that whatever the facade's migrations add comes at its next unlock.
// The rows point into a sparse stretch the vault is extended by (reading a
// blob gives zeros, which fail authentication); listing, storing and
// deleting read and write rows and regions only.
json Seed(BenchContext& ctx, const std::string& password, const SeedShape& shape) {
  if (shape.folders < 2 || shape.files < shape.folders || shape.largestFolder < 1 ||
      shape.files - shape.largestFolder < shape.folders - 1 || shape.freeRegions < 0) {
    return {{"ok", false}, {"error", "impossible vault shape"}};
  }
  auto started = Clock::now();
  auto session = OpenBesideLockedFacade(ctx, password);
  if (!session) return Failure(session.error());
  auto& [auth, key, db] = *session;
  const auto vaultPath = nivra::authutils::GetNVaultPath();
  std::error_code error;
  const auto vaultStart = static_cast<std::int64_t>(std::filesystem::file_size(vaultPath, error));
  if (error) return {{"ok", false}, {"error", "vault size: " + error.message()}};
  // Big enough for the whole database: the random uuids land all over their
  // index, which with the facade's cache would be read and re-encrypted page
  // by page. This connection only.
  if (auto cached = db->Exec("PRAGMA cache_size = -1048576"); !cached) return Failure(cached.error());
  std::int64_t vaultEnd = vaultStart;
  {
    auto tx = db->Begin();
    if (!tx) return Failure(tx.error());
    if (auto made = tx->Exec("INSERT INTO folders (name, parent_id, created_at, updated_at) "
                             "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
                             "SELECT 'Batch ' || i, NULL, datetime('now'), datetime('now') FROM k",
                             {shape.folders});
        !made) {
      return Failure(made.error());
    }
    const std::int64_t firstFolder = tx->LastInsertRowId() - shape.folders + 1;
    auto before = tx->QueryInt64("SELECT COALESCE(MAX(id), 0) FROM files");
    if (!before) return Failure(before.error());
    const std::int64_t slots = shape.files + shape.freeRegions;
    if (auto filled = tx->Exec(kSeedFiles, {vaultStart, slots, shape.freeRegions, shape.files, shape.largestFolder,
                                            shape.folders, firstFolder});
        !filled) {
      return Failure(filled.error());
    }
    if (auto freed = tx->Exec("INSERT INTO free_spaces (offset, length, created_at) "
                              "SELECT offset, length, updated_at FROM files WHERE id > ? AND is_deleted = 1",
                              {*before});
        !freed) {
      return Failure(freed.error());
    }
    auto end = tx->QueryInt64("SELECT offset + length FROM files ORDER BY id DESC LIMIT 1");
    if (!end) return Failure(end.error());
    vaultEnd = *end;
    if (auto done = tx->Commit(); !done) return Failure(done.error());
  }
  (void)db->Close();
  auth->ClearSession();
  if (::truncate(vaultPath.c_str(), vaultEnd) != 0) {
    return {{"ok", false}, {"error", "extending the vault: " + std::string(std::strerror(errno))}};
  }
  return {{"ok", true}, {"ms", MsSince(started)}, {"vaultBytes", vaultEnd}};
}

// One authenticating pass over a stored file's blob, its plaintext going
// nowhere: the least any viewer that checks the tag before showing a byte
// must spend. With its own key service and connection, while the facade is
// locked, as Seed does.
json AuthenticatingPass(BenchContext& ctx, const std::string& password, std::int64_t fileId) {
  auto session = OpenBesideLockedFacade(ctx, password);
  if (!session) return Failure(session.error());
  auto& [auth, key, db] = *session;
  auto file = nivra::filestoreutils::FindLiveFile(*db, fileId);
  (void)db->Close();
  if (!file || !*file) return {{"ok", false}, {"error", "no such file"}};
  auto fileKey = key->Use([&](std::span<const std::uint8_t, 32> bytes) {
    return nivra::filestoreutils::GenerateFileKey((*file)->UUID, bytes);
  });
  auth->ClearSession();
  auto vault = nivra::OpenRegularFile(nivra::authutils::GetNVaultPath(), O_RDONLY);
  if (!vault) return Failure(vault.error());
  auto started = Clock::now();
  auto opened = nivra::filestoreutils::OpenBlob(*vault, (*file)->Offset, (*file)->Length, fileKey,
                                                [](nivra::ByteView) { return nivra::Ok(); });
  const double ms = MsSince(started);
  if (!opened) return Failure(opened.error());
  return {{"ok", true}, {"ms", ms}};
}

// Reads one range through the content route as the window serves it; the
// milliseconds to the last byte, or a failure.
json ReadRange(nivra::app::App& app, std::int64_t fileId, const std::string& range, std::int64_t* bytes = nullptr) {
  auto started = Clock::now();
  auto answer = nivra::app::AnswerContentRequest(app, "GET", "/files/" + std::to_string(fileId) + "/content", range);
  if (answer.status != 200 && answer.status != 206) return {{"ok", false}, {"error", "status " + std::to_string(answer.status)}};
  std::vector<std::uint8_t> buffer(64 << 10);
  std::int64_t read = 0;
  while (answer.body && read < answer.length) {
    auto got = answer.body->Read(buffer);
    if (!got || *got == 0) return {{"ok", false}, {"error", "body broke off"}};
    read += static_cast<std::int64_t>(*got);
  }
  if (bytes) *bytes = read;
  return {{"ok", true}, {"ms", MsSince(started)}};
}

// A viewer's reads of a stored video in a fresh session: its first request
// (which authenticates the blob first), seeks to the middle and the end, then
// playing it through from the start in the 1 MiB ranges a player asks for.
json View(nivra::app::App& app, std::int64_t fileId, std::int64_t size) {
  json reply{{"ok", true}};
  auto first = ReadRange(app, fileId, "bytes=0-65535");
  if (!first["ok"]) return first;
  reply["firstMs"] = first["ms"];
  const std::int64_t middle = size / 2;
  auto toMiddle = ReadRange(app, fileId, "bytes=" + std::to_string(middle) + "-" + std::to_string(middle + 65535));
  auto toEnd = ReadRange(app, fileId, "bytes=-65536");
  if (!toMiddle["ok"]) return toMiddle;
  if (!toEnd["ok"]) return toEnd;
  reply["seekMiddleMs"] = toMiddle["ms"];
  reply["seekEndMs"] = toEnd["ms"];
  auto started = Clock::now();
  for (std::int64_t at = 0; at < size; at += 1 << 20) {
    auto part = ReadRange(app, fileId, "bytes=" + std::to_string(at) + "-" + std::to_string(at + (1 << 20) - 1));
    if (!part["ok"]) return part;
  }
  reply["playMs"] = MsSince(started);
  return reply;
}

}  // namespace

int main() {
  auto ctx = std::make_shared<BenchContext>();
  nivra::app::AppOptions options;
  options.server.startPause = std::chrono::milliseconds(0);
  options.server.stopPause = std::chrono::milliseconds(0);
  auto app = nivra::app::NewApp(options);
  ctx->SetApp(app.get());
  app->Startup(ctx);

  for (std::string line; std::getline(std::cin, line);) {
    json command = json::parse(line, nullptr, false);
    json reply;
    const std::string name = command.is_object() ? command.value("cmd", "") : "";
    auto status = [](const nivra::Status& done) { return done ? json{{"ok", true}} : Failure(done.error()); };
    if (name == "create") {
      reply = status(app->CreatePassword(command.value("password", "")));
    } else if (name == "lock") {
      reply = status(app->LockApp());
    } else if (name == "verify") {
      auto started = Clock::now();
      reply = status(app->VerifyPassword(command.value("password", "")));
      reply["ms"] = MsSince(started);
    } else if (name == "start") {
      ctx->Clear();
      // Between FreePort and the server's bind another program on the
      // machine may take the port (a run starts the server some fifty
      // times): then another one.
      int port = 0;
      nivra::Status started;
      for (int attempt = 0; attempt < 10; ++attempt) {
        port = FreePort();
        if ((started = app->StartServer(port))) break;
      }
      reply = status(started);
      reply["port"] = port;
      reply["pin"] = app->GetServerPIN();
      reply["fingerprint"] = ctx->WaitForFingerprint(std::chrono::seconds(30));
    } else if (name == "stop") {
      reply = status(app->StopServer());
    } else if (name == "clear") {
      ctx->Clear();
      reply = {{"ok", true}};
    } else if (name == "wait") {
      reply = ctx->WaitForFiles(command.value("count", 0), std::chrono::seconds(command.value("timeout", 600)));
      reply["ok"] = true;
    } else if (name == "memory") {
      reply = Memory();
      reply["ok"] = true;
    } else if (name == "reset-peak") {
      reply = {{"ok", ResetPeak()}};
    } else if (name == "folders") {
      auto started = Clock::now();
      auto folders = app->GetStoredFolders();
      double ms = MsSince(started);
      if (!folders) {
        reply = Failure(folders.error());
      } else {
        json list = json::array();
        for (const auto& folder : *folders) list.push_back({{"id", folder.ID}, {"name", folder.Name}, {"files", folder.FileCount}});
        reply = {{"ok", true}, {"ms", ms}, {"folders", std::move(list)}};
      }
    } else if (name == "files") {
      auto started = Clock::now();
      auto files = app->GetFilesInFolder(command.value("folder", std::int64_t{0}));
      double ms = MsSince(started);
      if (!files) {
        reply = Failure(files.error());
      } else {
        json ids = json::array();
        for (const auto& file : files->Files) ids.push_back(file.ID);
        reply = {{"ok", true}, {"ms", ms}, {"count", files->Files.size()}};
        if (command.value("ids", false)) reply["ids"] = std::move(ids);
      }
    } else if (name == "export") {
      auto started = Clock::now();
      auto paths = app->ExportFiles(Ids(command["ids"]));
      reply = paths ? json{{"ok", true}, {"paths", *paths}} : Failure(paths.error());
      reply["ms"] = MsSince(started);
    } else if (name == "zip") {
      auto started = Clock::now();
      auto paths = app->ExportZipFolders(Ids(command["folders"]), Ids(command["files"]));
      reply = paths ? json{{"ok", true}, {"paths", *paths}} : Failure(paths.error());
      reply["ms"] = MsSince(started);
    } else if (name == "delete") {
      auto started = Clock::now();
      reply = status(app->DeleteFiles(Ids(command["ids"])));
      reply["ms"] = MsSince(started);
    } else if (name == "seed") {
      reply = status(app->LockApp());
      if (reply["ok"]) {
        SeedShape shape{command.value("folders", std::int64_t{0}), command.value("files", std::int64_t{0}),
                        command.value("largestFolder", std::int64_t{0}), command.value("freeRegions", std::int64_t{0})};
        reply = Seed(*ctx, command.value("password", ""), shape);
      }
      if (reply["ok"]) {
        // The facade's own migrations run here, on the seeded rows.
        auto started = Clock::now();
        reply["unlocked"] = status(app->VerifyPassword(command.value("password", "")))["ok"];
        reply["unlockMs"] = MsSince(started);
      }
    } else if (name == "pass") {
      reply = status(app->LockApp());
      if (reply["ok"]) reply = AuthenticatingPass(*ctx, command.value("password", ""), command.value("id", std::int64_t{0}));
      if (reply["ok"]) reply["unlocked"] = status(app->VerifyPassword(command.value("password", "")))["ok"];
    } else if (name == "view") {
      reply = View(*app, command.value("id", std::int64_t{0}), command.value("size", std::int64_t{0}));
    } else if (name == "crypto") {
      reply = CryptoLimits(command.value("seconds", 0.5));
    } else if (name == "quit") {
      std::cout << json{{"ok", true}}.dump() << std::endl;
      break;
    } else {
      reply = {{"ok", false}, {"error", "unknown command"}};
    }
    std::cout << reply.dump() << std::endl;
  }
  (void)app->LockApp();
  return 0;
}
