// nivra-scaleprobe: times the facade's listing, deletion and unlocking on a
// vault of many rows, by hand; never installed, never run by the tests (the
// official figures come from `make bench`).
//
//   nivra-scaleprobe seed DIR [--folders N] [--files N] [--big N] [--deleted N]
//   nivra-scaleprobe measure DIR [--repeats N] [--delete N] [--big-id N]
//
// `seed` creates a vault under DIR (HOME and the XDG variables point into it)
// and writes the rows straight into its database while the facade is locked:
// `files` live files in `folders` folders, one of them holding `big`, and
// `deleted` deleted rows whose regions are free. The vault file grows to
// cover every row's region, sparsely. `measure` unlocks it through the
// facade and prints one JSON line of timings.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>

#include <fstream>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "backend/app/app.h"
#include "backend/app/bindings.h"
#include "backend/base/file.h"
#include "backend/base/hex.h"
#include "backend/core/database/database.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/auth/service.h"
#include "backend/core/modules/filestore/filestoreutils/rows.h"
#include "backend/core/modules/filestore/service.h"
#include "backend/platform/bridge/bridge.h"
#include "backend/platform/random/uuid.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// All three commands share this password, so `measure` and `export` can unlock only a vault that
// was created with the same value.
constexpr const char* kPassword = "scale probe password";
constexpr std::int64_t kFileSize = 64 * 1024;
// Each seeded row takes 65536 + 28 = 65564 bytes of the vault. With the default 1,100,000 rows
// that is about 72 GB of address range.
constexpr std::int64_t kBlobLength = kFileSize + 28;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its argument by value because it sorts it; the caller's samples keep their order. An even
// count averages the middle two: {1, 2, 3, 10} gives (2 + 3) / 2 = 2.5. No samples give 0, so
// running with zero repeats still prints a number.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class QuietContext : public nivra::platform::AppContext {
 public:
  void EmitEvent(std::string_view, const json&) override {}
  void FatalLog(std::string_view message) override {
    // A string_view need not end in a null byte, so the length is passed along with the pointer.
    std::fprintf(stderr, "nivra-scaleprobe: %.*s\n", static_cast<int>(message.size()), message.data());
    // Ends the process at once, without running destructors or exit handlers.
    std::_Exit(1);
  }
};

// std::exit does not unwind the stack, so locals of the callers, such as an open transaction or
// the app, are not destroyed. Being noreturn, it lets callers use the checked value directly
// afterwards.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "nivra-scaleprobe: %s\n", what.c_str());
  std::exit(1);
}

// Accepts whatever converts to bool and offers error().Text(). Callers often pass the call itself
// as the argument, so removing a Check would remove the work too.
template <typename R>
void Check(const R& result, const std::string& what) {
  if (!result) Die(what + ": " + result.error().Text());
}

// Has to run before anything resolves a vault path, since it works only through the environment.
// The paths are made absolute so that they don't depend on the working directory, and values
// already set are replaced.
void UseHome(const std::string& dir) {
  std::filesystem::create_directories(dir);
  auto root = std::filesystem::absolute(dir);
  for (auto [name, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                           {"XDG_CACHE_HOME", "cache"}}) {
    std::filesystem::create_directories(root / sub);
    ::setenv(name, (root / sub).c_str(), 1);
  }
  ::setenv("XDG_DOCUMENTS_DIR", (root / "home" / "Documents").c_str(), 1);
}

// Reads name and value in pairs from argv[from] on. A name given twice keeps its last value, and a
// final name without a value is not recorded. Names are not checked against a list, so an unknown
// one is simply never looked up.
std::map<std::string, std::int64_t> Options(int argc, char** argv, int from) {
  std::map<std::string, std::int64_t> options;
  for (int i = from; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (!name.starts_with("--")) Die("unexpected " + name);
    options[name.substr(2)] = std::stoll(argv[i + 1]);
  }
  return options;
}

// An option given as 0 differs from one left out: `--settle 0` returns 0, while no `--settle`
// returns the fallback.
std::int64_t Get(const std::map<std::string, std::int64_t>& options, const std::string& name, std::int64_t fallback) {
  auto found = options.find(name);
  return found == options.end() ? fallback : found->second;
}

// The database of a locked vault, opened the way the facade opens it.
std::pair<std::shared_ptr<nivra::auth::Service>, std::shared_ptr<nivra::database::DB>> OpenLockedDatabase(
    const std::shared_ptr<nivra::platform::AppContext>& ctx) {
  // The order matters: the service is initialized, then the password yields the database key, and
  // only then can GetDBKey hand it out. The service is returned with the database so that the
  // caller can end its session with ClearSession after closing the database.
  std::shared_ptr<nivra::auth::Service> auth = nivra::auth::NewService(ctx);
  Check(auth->Initialize(ctx), "auth");
  Check(auth->DecryptDatabaseKey(kPassword), "unlock key");
  auto key = auth->GetDBKey();
  Check(key, "key");
  // The raw key bytes are visible only inside this callback; what leaves it is the result of
  // opening the database.
  auto db = (*key)->Use([](std::span<const std::uint8_t, 32> bytes) {
    return nivra::database::Initialize(nivra::authutils::GetDatabasePath(), bytes);
  });
  Check(db, "database");
  return {auth, *db};
}

int Seed(const std::map<std::string, std::int64_t>& options) {
  const std::int64_t folders = Get(options, "folders", 1000);
  const std::int64_t files = Get(options, "files", 1'000'000);
  // Capped at `files` so that the remainder shared out below cannot go negative: `--files 10` with
  // the default `big` gives 10 and leaves 0.
  const std::int64_t big = std::min(Get(options, "big", 100'000), files);
  const std::int64_t deleted = Get(options, "deleted", 100'000);
  auto started = Clock::now();

  auto ctx = std::make_shared<QuietContext>();
  {
    // The app lives only in this block. It creates the vault, locks it and is released before the
    // database is opened directly.
    auto app = nivra::app::NewApp();
    app->Startup(ctx);
    Check(app->CreatePassword(kPassword), "create password");
    Check(app->LockApp(), "lock");
  }
  auto [auth, db] = OpenLockedDatabase(ctx);

  struct stat st {};
  if (::stat(nivra::authutils::GetNVaultPath().c_str(), &st) != 0) Die("no vault");
  // Seeded regions start where the new vault file ends, so they cannot overlap anything already in
  // it.
  std::int64_t offset = st.st_size;

  // Live files: `big` in the first folder, the rest spread evenly over the
  // others. Deleted rows are spread over all folders in proportion.
  std::vector<std::int64_t> live(static_cast<std::size_t>(folders), 0);
  live[0] = big;
  // Dividing what is left by the folders still to fill loses nothing to rounding. With 4 folders,
  // 20 files and `big` 10, the other three get 10/3 = 3, 7/2 = 3 and 4/1 = 4.
  for (std::int64_t f = 1, rest = files - big; f < folders; ++f) {
    live[static_cast<std::size_t>(f)] = rest / (folders - f);
    rest -= live[static_cast<std::size_t>(f)];
  }
  // A single folder has no others to share with, so it takes all the files whatever `big` says.
  if (folders == 1) live[0] = files;
  // By default 100,000 / 1,000,000 = 0.1. Without live files the ratio is 0, which avoids a
  // division by zero and also means that no deleted rows are made.
  const double deletedPerLive = files > 0 ? static_cast<double>(deleted) / static_cast<double>(files) : 0;

  std::int64_t rowsInTx = 0;
  std::int64_t deletedMade = 0;
  std::int64_t liveMade = 0;
  // Optional so that `commit` can drop the transaction and `begin` can put a new one in its place,
  // while the lambdas keep referring to the same variable.
  std::optional<nivra::database::Tx> tx;
  auto begin = [&] {
    auto begun = db->Begin();
    Check(begun, "begin");
    tx.emplace(std::move(*begun));
  };
  auto commit = [&] {
    Check(tx->Commit(), "commit");
    tx.reset();
  };
  begin();
  // Adds one file row and claims the next region for it. It may replace the transaction before it
  // returns, so callers must go through `tx` each time and not hold on to the old one.
  auto insert = [&](std::int64_t folderId, std::int64_t n, bool isDeleted) {
    auto uuid = nivra::platform::NewUUID();
    Check(uuid, "uuid");
    Check(tx->Exec("INSERT INTO files (uuid, name, size, folder_id, mime_type, offset, length, is_deleted, "
                   "created_at, updated_at) VALUES (?, ?, ?, ?, 'image/jpeg', ?, ?, ?, datetime('now'), "
                   "datetime('now'))",
                   {*uuid, "IMG_" + std::to_string(n) + ".jpg", kFileSize, folderId, offset, kBlobLength,
                    isDeleted ? 1 : 0}),
          "insert file");
    // A deleted row's region is also recorded as free, with the same offset and length. The batch
    // commit comes after both inserts, so the pair is never split across transactions.
    if (isDeleted) {
      Check(tx->Exec("INSERT INTO free_spaces (offset, length, created_at) VALUES (?, ?, datetime('now'))",
                     {offset, kBlobLength}),
            "insert free space");
    }
    // Regions lie end to end, deleted ones included; after the last row this is also the size the
    // vault file needs.
    offset += kBlobLength;
    // Commits in batches so that no single transaction holds every row. A deleted file counts once
    // although it writes two rows, and folder rows are not counted.
    if (++rowsInTx == 50'000) {
      commit();
      begin();
      rowsInTx = 0;
    }
  };
  std::int64_t bigId = 0;
  for (std::int64_t f = 0; f < folders; ++f) {
    Check(tx->Exec("INSERT INTO folders (name, parent_id, created_at, updated_at) "
                   "VALUES (?, NULL, datetime('now'), datetime('now'))",
                   {"Batch " + std::to_string(f + 1)}),
          "insert folder");
    // Must be read before the file inserts below, which would change the last row id. It stays
    // usable when a batch commit happens in the middle of the folder.
    const std::int64_t folderId = tx->LastInsertRowId();
    if (f == 0) bigId = folderId;
    for (std::int64_t n = 0; n < live[static_cast<std::size_t>(f)]; ++n) {
      insert(folderId, n, false);
      // Counted before the loop compares. At a ratio of 0.1 the first deleted row follows live row
      // 1 (0 < 0.1) and the second follows live row 11 (1 < 1.1).
      ++liveMade;
      // Deleted rows interleaved with the live ones, as deletions leave them.
      while (deletedMade < deleted &&
             static_cast<double>(deletedMade) < deletedPerLive * static_cast<double>(liveMade)) {
        insert(folderId, n, true);
        ++deletedMade;
      }
    }
  }
  // Writes the last batch, which is usually not a full one.
  commit();
  (void)db->Close();
  auth->ClearSession();
  // Extends the file without writing data: the added range reads as zeros. It runs after the
  // commit, when `offset` has its final value.
  if (::truncate(nivra::authutils::GetNVaultPath().c_str(), offset) != 0) Die("truncate vault");
  std::cout << json{{"seedMs", MsSince(started)}, {"bigFolderId", bigId}, {"live", liveMade},
                    {"deleted", deletedMade}, {"vaultBytes", offset}}
                   .dump()
            << std::endl;
  return 0;
}

int Measure(const std::map<std::string, std::int64_t>& options) {
  const int repeats = static_cast<int>(Get(options, "repeats", 7));
  const std::int64_t toDelete = Get(options, "delete", 1000);
  // `seed` prints the id of its large folder as bigFolderId; pass that here when it is not 2.
  const std::int64_t bigId = Get(options, "big-id", 2);
  auto ctx = std::make_shared<QuietContext>();
  std::shared_ptr<nivra::app::App> app = nivra::app::NewApp();
  app->Startup(ctx);
  json out;

  auto started = Clock::now();
  // Reported on its own and kept out of the median, as the first unlock in this process.
  Check(app->VerifyPassword(kPassword), "first unlock");
  out["firstUnlockMs"] = MsSince(started);
  std::vector<double> unlock;
  for (int r = 0; r < repeats; ++r) {
    // Locking comes before the clock starts, so only the unlock is timed. The last round leaves
    // the vault unlocked, which the listings below need.
    Check(app->LockApp(), "lock");
    started = Clock::now();
    Check(app->VerifyPassword(kPassword), "unlock");
    unlock.push_back(MsSince(started));
  }
  out["unlockMs"] = Median(unlock);

  std::vector<double> folders, files, foldersBridge, filesBridge, callMs, answerMs, dumpMs, freeMs;
  std::size_t folderCount = 0;
  std::int64_t fileTotal = 0;
  std::size_t bigCount = 0;
  std::size_t bridgeBytes = 0;
  for (int r = 0; r < repeats; ++r) {
    started = Clock::now();
    auto listed = app->GetStoredFolders();
    // The time is taken before the result is checked or walked, so that work is not counted.
    folders.push_back(MsSince(started));
    Check(listed, "folders");
    folderCount = listed->size();
    // Reset each round, otherwise the reported total would be multiplied by the number of repeats.
    fileTotal = 0;
    for (const auto& folder : *listed) fileTotal += folder.FileCount;

    started = Clock::now();
    auto inFolder = app->GetFilesInFolder(bigId);
    files.push_back(MsSince(started));
    Check(inFolder, "files");
    bigCount = inFolder->Files.size();

    started = Clock::now();
    // Times the same listing on the way to the frontend: the call by name, the wrapping of the
    // answer and its conversion to text.
    auto answer = nivra::app::CallBinding(*app, "GetStoredFolders", json::array());
    Check(answer, "bridge folders");
    std::string text = nivra::platform::bridge::Dump(nivra::platform::bridge::AnswerJson(std::move(answer)));
    foldersBridge.push_back(MsSince(started));

    started = Clock::now();
    {
      answer = nivra::app::CallBinding(*app, "GetFilesInFolder", json::array({bigId}));
      Check(answer, "bridge files");
      callMs.push_back(MsSince(started));
      auto mark = Clock::now();
      json wrapped = nivra::platform::bridge::AnswerJson(std::move(answer));
      answerMs.push_back(MsSince(mark));
      mark = Clock::now();
      text = nivra::platform::bridge::Dump(wrapped);
      dumpMs.push_back(MsSince(mark));
      mark = Clock::now();
      // Dropping both JSON values here, inside the timed span, makes the cost of freeing a large
      // answer visible. The text is kept because its size is read below.
      wrapped = nullptr;
      answer = json(nullptr);
      freeMs.push_back(MsSince(mark));
    }
    filesBridge.push_back(MsSince(started));
    bridgeBytes = text.size();
  }
  out["foldersMs"] = Median(folders);
  out["filesMs"] = Median(files);
  out["foldersBridgeMs"] = Median(foldersBridge);
  out["filesBridgeMs"] = Median(filesBridge);
  out["filesBridgeSplitMs"] = {{"call", Median(callMs)}, {"answer", Median(answerMs)}, {"dump", Median(dumpMs)},
                               {"free", Median(freeMs)}};
  out["folders"] = folderCount;
  out["liveFiles"] = fileTotal;
  out["bigFolderFiles"] = bigCount;
  out["filesBridgeBytes"] = bridgeBytes;

  if (toDelete > 0) {
    auto inFolder = app->GetFilesInFolder(bigId);
    Check(inFolder, "files");
    std::vector<std::int64_t> ids;
    // Spreads the picks over the whole listing: 100,000 files and 1000 to delete give every 100th
    // file. With fewer files than asked for, the division gives 0, so the step is raised to 1 and
    // all of them are taken.
    const std::size_t step = std::max<std::size_t>(1, inFolder->Files.size() / static_cast<std::size_t>(toDelete));
    for (std::size_t i = 0; i < inFolder->Files.size() && ids.size() < static_cast<std::size_t>(toDelete); i += step) {
      ids.push_back(inFolder->Files[i].ID);
    }
    if (Get(options, "rows-only", 0)) {
      // The deletion's rows alone, as DeleteFiles writes them, without the
      // overwrites that follow its commit.
      Check(app->LockApp(), "lock");
      auto [auth, db] = OpenLockedDatabase(ctx);
      ::sync();
      // Started after the database is open and earlier writes are flushed, so the figure covers
      // just the transaction, including its commit.
      started = Clock::now();
      {
        auto tx = db->Begin();
        Check(tx, "begin");
        // Read in the same transaction as the updates, because the offset and length of each file
        // are needed to record its region as free.
        auto records = nivra::filestoreutils::GetFileMetadataForDeletion(*tx, ids);
        Check(records, "records");
        for (const auto& file : *records) {
          Check(tx->Exec("UPDATE files SET is_deleted = 1, updated_at = datetime('now') WHERE id = ?", {file.ID}),
                "mark");
          Check(nivra::filestoreutils::AddFreeSpace(*tx, file.Offset, file.Length), "free");
        }
        Check(tx->Commit(), "commit");
      }
      out["deleteRowsMs"] = MsSince(started);
      (void)db->Close();
      auth->ClearSession();
      // The facade was locked for the direct access, so it is unlocked again before the counts are
      // read through it.
      Check(app->VerifyPassword(kPassword), "unlock");
    } else {
      ::sync();
      started = Clock::now();
      Check(app->DeleteFiles(ids), "delete");
      out["deleteMs"] = MsSince(started);
    }
    out["deleted"] = ids.size();
    // Listed again in both modes, so the output shows the effect of the deletion beside its time.
    auto after = app->GetFilesInFolder(bigId);
    Check(after, "files after deletion");
    out["bigFolderFilesAfter"] = after->Files.size();
    auto listed = app->GetStoredFolders();
    Check(listed, "folders after deletion");
    std::int64_t total = 0;
    for (const auto& folder : *listed) total += folder.FileCount;
    out["liveFilesAfter"] = total;
  }
  Check(app->LockApp(), "lock");
  std::cout << out.dump() << std::endl;
  return 0;
}


// Lets the store read from an open file through the Reader interface. It only refers to the file,
// which must outlive it.
class FileReader : public nivra::Reader {
 public:
  explicit FileReader(nivra::File& file) : file_(file) {}
  nivra::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override { return file_.ReadSome(buffer); }

 private:
  nivra::File& file_;
};

// Flushes what was written and frees 1 GiB of page cache just before a timed
// step, as bench/run.py does, so that neither side gets pages for free.
void Settle(const std::filesystem::path& dir) {
  ::sync();
  auto scratch = dir / "settle.bin";
  {
    std::ofstream out(scratch, std::ios::binary);
    std::vector<char> block(4 << 20);
    // 256 blocks of 4 MiB make 1 GiB, so the directory needs that much free space for a moment.
    for (int i = 0; i < 256; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  std::filesystem::remove(scratch);
  ::sync();
}

// One file of `mib` MiB of random bytes stored for real, then exported and
// copied with cp in turn, each after Settle.
int Export(const std::filesystem::path& dir, const std::map<std::string, std::int64_t>& options) {
  const std::int64_t mib = Get(options, "mib", 1024);
  const int rounds = static_cast<int>(Get(options, "rounds", 5));
  auto ctx = std::make_shared<QuietContext>();
  std::shared_ptr<nivra::app::App> app = nivra::app::NewApp();
  app->Startup(ctx);
  const auto plain = dir / "plain.bin";
  // An existing plain.bin means an earlier run already stored the file, and the setup is skipped.
  // Such a run needs the same `--mib` as the first, since the speeds are computed from the option
  // and not from the file's size.
  if (!std::filesystem::exists(plain)) {
    Check(app->CreatePassword(kPassword), "create password");
    Check(app->LockApp(), "lock");
    {
      std::ofstream out(plain, std::ios::binary);
      std::vector<char> block(1 << 20);
      // A fixed start value gives the same bytes on every run. It must not be zero, because shifts
      // and xors would then produce only zeros.
      std::uint64_t x = 88172645463325252ull;
      for (std::int64_t i = 0; i < mib; ++i) {
        for (char& c : block) {
          x ^= x << 13, x ^= x >> 7, x ^= x << 17;
          c = static_cast<char>(x);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    std::string digest;
    {
      auto file = nivra::File::Open(plain, O_RDONLY);
      Check(file, "open plain");
      std::vector<std::uint8_t> buffer(1 << 20);
      EVP_MD_CTX* sha = EVP_MD_CTX_new();
      EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
      for (;;) {
        auto n = file->ReadSome(buffer);
        Check(n, "read plain");
        if (*n == 0) break;
        EVP_DigestUpdate(sha, buffer.data(), *n);
      }
      std::uint8_t bytes[32];
      EVP_DigestFinal_ex(sha, bytes, nullptr);
      EVP_MD_CTX_free(sha);
      digest = nivra::HexLower(bytes);
    }
    auto [auth, db] = OpenLockedDatabase(ctx);
    auto key = auth->GetDBKey();
    Check(key, "key");
    auto store = nivra::filestore::NewService(ctx, db, *key);
    // Opened afresh because the hashing above read its own handle to the end; the store must start
    // at byte 0.
    auto file = nivra::File::Open(plain, O_RDONLY);
    Check(file, "open plain");
    FileReader reader(*file);
    Check(store->StoreFile(1, mib << 20, digest, "big.bin", "application/octet-stream", reader), "store");
    // The store was given the database and the key, so it is released before the database is
    // closed and the session cleared.
    store.reset();
    (void)db->Close();
    auth->ClearSession();
  }
  Check(app->VerifyPassword(kPassword), "unlock");
  auto listed = app->GetFilesInFolder(1);
  Check(listed, "files");
  if (listed->Files.empty()) Die("nothing stored");
  const std::int64_t id = listed->Files.front().ID;
  const double bytes = static_cast<double>(mib << 20);
  json rows = json::array();
  std::vector<double> ratios;
  const bool settle = Get(options, "settle", 1) != 0;
  const bool withCp = Get(options, "cp", 1) != 0;
  for (int r = 0; r < rounds; ++r) {
    if (settle) Settle(dir);
    auto started = Clock::now();
    auto paths = app->ExportFiles({id});
    // Taken before the check and the removal of the exported file, so neither counts.
    const double exportMs = MsSince(started);
    Check(paths, "export");
    for (const auto& path : *paths) std::filesystem::remove(path);
    // With `--cp 0` the copy time equals the export time, and the ratio comes out as 1.
    double cpMs = exportMs;
    if (withCp) {
      if (settle) Settle(dir);
      const auto copy = dir / "copy.bin";
      started = Clock::now();
      if (std::system(("cp " + plain.string() + " " + copy.string()).c_str()) != 0) Die("cp");
      cpMs = MsSince(started);
      std::filesystem::remove(copy);
    }
    // Bytes per millisecond divided by 1000 is decimal megabytes per second: 1 GiB in 1000 ms is
    // about 1073.7. A ratio above 1 means the export was faster than cp.
    const double exportMBps = bytes / exportMs / 1e3, cpMBps = bytes / cpMs / 1e3;
    ratios.push_back(exportMBps / cpMBps);
    rows.push_back({{"exportMBps", exportMBps}, {"cpMBps", cpMBps}, {"ratio", exportMBps / cpMBps}});
  }
  Check(app->LockApp(), "lock");
  std::cout << json{{"rounds", rows}, {"medianRatio", Median(ratios)}}.dump() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: nivra-scaleprobe seed|measure DIR [--option N]...");
  std::string command = argv[1];
  // Comes before any command creates an app, so that the vault is looked for under DIR and not in
  // the user's real home.
  UseHome(argv[2]);
  auto options = Options(argc, argv, 3);
  if (command == "seed") return Seed(options);
  if (command == "measure") return Measure(options);
  if (command == "export") return Export(std::filesystem::absolute(argv[2]), options);
  Die("unknown command " + command);
}
