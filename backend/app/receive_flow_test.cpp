// The whole receive flow as a user has it: nivra-send sends a folder to the
// running receiver, the user's side confirms and accepts through the facade,
// and every file comes back byte for byte through export.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "backend/app/app.h"
#include "backend/base/hex.h"
#include "backend/platform/logfile/start_log.h"
#include "backend/testsupport/child_process.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app {

// Stands outside the unnamed namespace below, so its name is nivra::app::ReceiveFlowPeer in every
// file and a friend declaration can name it.
class ReceiveFlowPeer {
 public:
  // The tests start the server on port 0, which leaves the choice of port to the system, so the
  // sender must be given the port the service reports here. Call it only while the server runs.
  static int Port(App& app) { return app.snapshot(app.serverService_)->ListeningPort(); }
  static std::string DatabaseKeyHex(App& app) {
    // Without a key the answer is an empty string, which the caller's check for 64 digits (32
    // bytes, two digits each) turns into a failure. The key's bytes are read only inside the
    // callback; what leaves it is the hex text.
    auto key = app.authService_->GetDBKey();
    if (!key) return {};
    return (*key)->Use([](auto bytes) { return HexLower(ByteView(bytes.data(), bytes.size())); });
  }
};

namespace {

namespace fs = std::filesystem;

TEST(ReceiveFlowTest, AFolderSentWithNivraSendComesBackThroughExport) {
  // Declared before the app, so it is destroyed after it and the directories outlast everything
  // that uses them.
  testsupport::TempHome home;
  auto ctx = std::make_shared<testsupport::RecordingContext>();
  AppOptions options;
  options.server.startPause = std::chrono::milliseconds(0);
  options.server.stopPause = std::chrono::milliseconds(0);
  auto app = NewApp(options);
  app->Startup(ctx);
  ASSERT_TRUE(app->CreatePassword("correct horse"));
  ASSERT_TRUE(app->StartServer(0));
  auto fingerprint = ctx->WaitForEvent("certificate-hash");
  ASSERT_TRUE(fingerprint);

  // A folder as a phone would send it: text, a picture-sized blob, a larger one.
  fs::path outbox = home.Root() / "outbox";
  std::map<std::string, std::string> sent;
  // A fixed seed gives the same contents on every run, since the standard fixes the generator's
  // sequence.
  std::mt19937 random(7);
  // The sizes add up to 40 + 300,000 + 5,000,000 = 5,300,040, the batch total that the progress
  // events are checked against below. Change one and those numbers must follow.
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"notes.txt", 40}, {"photo.jpg", 300'000}, {"clip.mov", 5'000'000}}) {
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(random());
    if (name == "notes.txt") content = std::string(size, 'n');
    testsupport::WriteFileText(outbox / name, content);
    sent[name] = content;
  }

  // The sender runs as a process of its own beside the test. It gets through only if the steps
  // below answer it in order: registration asked, confirmed, batch announced, accepted. Waiting
  // for its end any earlier would run into the timeout.
  testsupport::ChildProcess sender({NIVRA_SEND_PATH, "--address", "127.0.0.1", "--port",
                                    std::to_string(ReceiveFlowPeer::Port(*app)), "--pin", app->GetServerPIN(),
                                    "--fingerprint", fingerprint->payload.get<std::string>(), "--title", "Flow",
                                    "--json", outbox.string()});
  ASSERT_TRUE(ctx->WaitForEvent("register-request-received", 0, std::chrono::seconds(20)));
  ASSERT_TRUE(app->ConfirmRegistration());
  auto batch = ctx->WaitForEvent("prepare-upload-request", 0, std::chrono::seconds(20));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->payload["totalFiles"], 3);
  // The batch is accepted by the session id its own event carried, so the id has to be read from
  // that payload.
  ASSERT_TRUE(app->AcceptTransfer(batch->payload["sessionId"].get<std::string>()));

  auto status = sender.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  // A process ended by a signal has no exit status, so this is settled before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::string report;
  while (auto line = sender.ReadLine(std::chrono::milliseconds(500))) report += *line;
  // With exceptions switched off, unreadable text parses to a discarded value that is not an
  // object, so the next check fails and prints the report instead of the test ending in a throw.
  auto result = nlohmann::json::parse(report, nullptr, false);
  ASSERT_TRUE(result.is_object()) << report;

  // The page heard the bytes of the batch, its three uploads counted
  // together.
  std::map<std::string, std::int64_t> sizes;
  // The announced size of each file by its id, the upper bound for that file's own progress below.
  for (const auto& file : batch->payload["files"]) sizes[file["id"]] = file["size"];
  std::size_t reports = 0;
  for (const auto& event : ctx->Events()) {
    if (event.name != "file-progress") continue;
    ++reports;
    EXPECT_EQ(event.payload["sessionId"], batch->payload["sessionId"]);
    EXPECT_EQ(event.payload["batchTotal"], 5'300'040);
    // Checked before the map is indexed: operator[] would quietly add an unknown id with size 0.
    ASSERT_TRUE(sizes.contains(event.payload["fileId"])) << event.payload.dump();
    EXPECT_LE(event.payload["bytes"].get<std::int64_t>(), sizes[event.payload["fileId"]]);
    // The batch's count includes the file's own bytes. With the two small files done and 1,000,000
    // bytes of clip.mov in, bytes is 1,000,000 and batchBytes 1,300,040.
    EXPECT_GE(event.payload["batchBytes"], event.payload["bytes"]);
    EXPECT_LE(event.payload["batchBytes"].get<std::int64_t>(), 5'300'040);
  }
  // Without a single progress event the loop above would have checked nothing and still passed.
  EXPECT_GE(reports, 1u);

  auto folders = app->GetStoredFolders();
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ((*folders)[0].Name, "Flow");
  EXPECT_EQ((*folders)[0].FileCount, 3);
  auto listing = app->GetFilesInFolder((*folders)[0].ID);
  ASSERT_TRUE(listing);
  std::vector<std::int64_t> ids;
  for (const auto& file : listing->Files) ids.push_back(file.ID);
  auto paths = app->ExportFiles(ids);
  ASSERT_TRUE(paths) << ids.size() << " ids: " << paths.error().Text();
  // The loop below looks only at the paths that came back, so a file missing from the export shows
  // up here.
  ASSERT_EQ(paths->size(), 3u);
  for (const std::string& path : *paths) {
    std::string name = fs::path(path).filename().string();
    ASSERT_TRUE(sent.contains(name)) << name;
    EXPECT_EQ(testsupport::ReadFileText(path), sent[name]) << name;
  }
  ASSERT_TRUE(app->LockApp());
}

// Sends `files` (name → content) from `outbox` and waits for nivra-send to end;
// confirms and accepts like the page in its QR mode.
int SendAndAccept(App& app, testsupport::RecordingContext& ctx, const fs::path& outbox,
                  const std::map<std::string, std::string>& files, std::size_t eventsBefore = 0) {
  // With an empty map nothing is written and the outbox is sent as it stands; the test that locks
  // under load relies on this.
  for (const auto& [name, content] : files) testsupport::WriteFileText(outbox / name, content);
  // Used without a check further down, so the caller must have started the server already.
  auto fingerprint = ctx.WaitForEvent("certificate-hash");
  testsupport::ChildProcess sender({NIVRA_SEND_PATH, "--address", "127.0.0.1", "--port",
                                    std::to_string(app.ListeningPort()), "--pin", app.GetServerPIN(),
                                    "--fingerprint", fingerprint->payload.get<std::string>(), outbox.string()},
                                   {}, testsupport::ChildProcess::Stderr::kWithStdout);
  // `eventsBefore` is the number of such events that earlier batches left in the recording. With
  // 0, a second batch would be answered on the strength of the first one's request. The -1 cannot
  // be mistaken for an exit status, which lies between 0 and 255.
  if (!ctx.WaitForEvent("register-request-received", eventsBefore, std::chrono::seconds(20))) return -1;
  (void)app.ConfirmRegistration();
  auto batch = ctx.WaitForEvent("prepare-upload-request", eventsBefore, std::chrono::seconds(20));
  if (!batch) return -1;
  (void)app.AcceptTransfer(batch->payload["sessionId"].get<std::string>());
  auto status = sender.Wait(std::chrono::seconds(120));
  // A timeout and an end by signal both come out as -1, so a caller that expects 0 fails on
  // either.
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The ASSERT macros return without a value and so cannot stand in a function that returns one.
// With EXPECT a failed step is recorded, and the app is handed back all the same.
std::unique_ptr<App> StartedApp(const std::shared_ptr<testsupport::RecordingContext>& ctx) {
  AppOptions options;
  options.server.startPause = std::chrono::milliseconds(0);
  options.server.stopPause = std::chrono::milliseconds(0);
  auto app = NewApp(options);
  app->Startup(ctx);
  EXPECT_TRUE(app->CreatePassword("correct horse"));
  EXPECT_TRUE(app->StartServer(0));
  return app;
}

TEST(PinningTest, NivraSendSendsNothingToAServerWithAnotherCertificate) {
  testsupport::TempHome home;
  auto ctx = std::make_shared<testsupport::RecordingContext>();
  auto app = StartedApp(ctx);
  auto fingerprint = ctx->WaitForEvent("certificate-hash");
  ASSERT_TRUE(fingerprint);
  std::string other = fingerprint->payload.get<std::string>();
  // Changes one digit and keeps the length, so the fingerprint is still well formed but certain to
  // differ: one starting "3f" now starts "af", one starting "a0" starts "b0".
  other[0] = other[0] == 'a' ? 'b' : 'a';
  testsupport::WriteFileText(home.Root() / "outbox" / "a.txt", "never sent");
  // Port and PIN are the real ones, which leaves the fingerprint as the only reason to stop.
  testsupport::ChildProcess sender({NIVRA_SEND_PATH, "--address", "127.0.0.1", "--port",
                                    std::to_string(app->ListeningPort()), "--pin", app->GetServerPIN(),
                                    "--fingerprint", other, (home.Root() / "outbox").string()},
                                   {}, testsupport::ChildProcess::Stderr::kWithStdout);
  auto status = sender.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status && WIFEXITED(*status));
  // The exact status is checked, so a sender that failed in some way with another status does not
  // pass for one that refused the certificate.
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  // Not even a ping reached the receiver.
  EXPECT_FALSE(ctx->WaitForEvent("ping-received", 0, std::chrono::milliseconds(200)));
  ASSERT_TRUE(app->LockApp());
}

TEST(SecretsAtRestTest, ReceivedFilesNeverLieInTheClearAndEverythingIsOwnerOnly) {
  testsupport::TempHome home;
  auto ctx = std::make_shared<testsupport::RecordingContext>();
  auto app = StartedApp(ctx);
  const std::string marker = "MARKER-of-a-private-file-5c1e";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 4; ++i) {
    // The marker lies at a different depth in each file, at byte 1000, 2000, 3000 and 4000. The
    // first file is 1000 + 29 + 99 = 1128 bytes long.
    files["secret-" + std::to_string(i) + ".txt"] = std::string(1000 * (i + 1), 'x') + marker + std::string(99, 'y');
  }
  ASSERT_EQ(SendAndAccept(*app, *ctx, home.Root() / "outbox", files), 0);
  // Locked before the scan, so the files are judged as they lie on disk with the vault closed.
  ASSERT_TRUE(app->LockApp());

  std::vector<fs::path> scanned;
  // Every directory below these the program made itself, the bases included
  // (the test made only the home directory).
  for (const fs::path& base : {home.DataHome(), home.ConfigHome(), home.CacheHome(), home.Home() / "Documents"}) {
    // Nothing is exported here, so a base may not have been made. Iterating over a missing
    // directory would throw.
    if (!fs::exists(base)) continue;
    EXPECT_EQ(testsupport::PermissionBits(base), 0700u) << base;
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      if (entry.is_directory()) {
        EXPECT_EQ(testsupport::PermissionBits(entry.path()), 0700u) << entry.path();
        // Directories have no content to search, but the iterator still goes down into them.
        continue;
      }
      EXPECT_EQ(testsupport::PermissionBits(entry.path()), 0600u) << entry.path();
      EXPECT_EQ(testsupport::ReadFileText(entry.path()).find(marker), std::string::npos)
          << entry.path() << " holds a received file in the clear";
      EXPECT_NE(entry.path().filename(), "nivra.key");
      scanned.push_back(entry.path());
    }
  }
  // The vault, the database, the settings and the certificate at least.
  EXPECT_GE(scanned.size(), 4u);
}

// Whether `digits` stands in `text` as a number of its own (not inside a
// longer run of digits, where six digits turn up by chance).
bool HasNumber(const std::string& text, const std::string& digits) {
  // Each search resumes one character after the last hit, so a hit inside a longer number does not
  // hide a later one. For 864209 in "18642097 864209" the first hit has digits on both sides and
  // is passed over; the second stands alone and gives true.
  for (std::size_t at = text.find(digits); at != std::string::npos; at = text.find(digits, at + 1)) {
    // The cast is needed because std::isdigit is undefined for negative values, which a plain char
    // may hold.
    bool before = at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]));
    bool after = at + digits.size() < text.size() && std::isdigit(static_cast<unsigned char>(text[at + digits.size()]));
    if (!before && !after) return true;
  }
  return false;
}

std::string ToUpper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The whole life of a vault at the most verbose level, through the log the
// program installs at start: what the log file holds must name every step
// and no secret of any of them.
TEST(LogSecrecyTest, AFullFlowLogsItsStepsAndNoSecret) {
  testsupport::TempHome home;
  home.SetEnv("NIVRA_LOG", "debug");
  // Runs only after the temporary home is in place, so the log lands in the test's own state
  // directory, as the next check confirms.
  const platform::LogPlace place = platform::StartLog();
  ASSERT_EQ(place.file, home.StateHome() / "nivra" / "nivra.log");

  const std::string password = "Pw-first-7Hq2xV";
  const std::string nextPassword = "Pw-second-K9wZt3";
  const std::string wrongPassword = "Pw-wrong-Lm4Rr8";
  const std::string title = "Holiday-Title-Qz5";
  const std::string marker = "CONTENT-MARKER-e41b";
  // The marker stands near the start of one file, at byte 9, and at the very end of the others,
  // after 70,000 bytes in the largest, so a logged beginning or end of a content would both be
  // noticed.
  const std::map<std::string, std::string> files{
      {"tax-return-Pq81.pdf", "%PDF-1.4 " + marker + std::string(20'000, 'p')},
      {"diary-Wx27.txt", "dear diary " + marker},
      {"scan-Yt63.jpg", std::string(70'000, 'j') + marker},
  };

  auto ctx = std::make_shared<testsupport::RecordingContext>();
  AppOptions options;
  options.server.startPause = std::chrono::milliseconds(0);
  options.server.stopPause = std::chrono::milliseconds(0);
  auto app = NewApp(options);
  app->Startup(ctx);
  ASSERT_TRUE(app->CreatePassword(password));
  ASSERT_TRUE(app->StartServer(0));
  auto fingerprint = ctx->WaitForEvent("certificate-hash");
  ASSERT_TRUE(fingerprint);
  const std::string pin = app->GetServerPIN();
  const std::string keyHex = ReceiveFlowPeer::DatabaseKeyHex(*app);
  // Also guards the search at the end: an empty string is found in any text, so a missing key
  // would be reported there as a leak.
  ASSERT_EQ(keyHex.size(), 64u);

  // `extra` goes last and carries further options and the paths to send. The process is returned
  // by pointer, so it goes on running after the lambda has returned.
  auto sendWith = [&](const std::string& sentPin, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{NIVRA_SEND_PATH, "--address", "127.0.0.1", "--port",
                                  std::to_string(ReceiveFlowPeer::Port(*app)), "--pin", sentPin,
                                  "--fingerprint", fingerprint->payload.get<std::string>()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<testsupport::ChildProcess>(argv);
  };

  // A wrong PIN first: refused without asking the user; the refusal is
  // logged, the PIN tried is not.
  std::string wrongPin = pin == "864209" ? "135791" : "864209";
  fs::path lone = home.Root() / "lone";
  testsupport::WriteFileText(lone / "never-sent-Hh40.txt", marker);
  {
    // The wrong PIN differs from the real one whatever that is: should the receiver have drawn
    // 864209, 135791 is sent.
    auto refused = sendWith(wrongPin, {(lone / "never-sent-Hh40.txt").string()});
    ASSERT_TRUE(ctx->WaitForEvent("pin-wrong", 0, std::chrono::seconds(20)));
    auto status = refused->Wait(std::chrono::seconds(30));
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    // The sender has ended by now, so a wait of zero is enough to look through what was recorded.
    EXPECT_FALSE(ctx->WaitForEvent("register-request-received", 0, std::chrono::milliseconds(0)));
  }

  fs::path outbox = home.Root() / "outbox";
  for (const auto& [name, content] : files) testsupport::WriteFileText(outbox / name, content);
  auto sender = sendWith(pin, {"--title", title, "--json", outbox.string()});
  // The only request the user is asked about.
  ASSERT_TRUE(ctx->WaitForEvent("register-request-received", 0, std::chrono::seconds(20)));
  ASSERT_TRUE(app->ConfirmRegistration());
  auto batch = ctx->WaitForEvent("prepare-upload-request", 0, std::chrono::seconds(20));
  ASSERT_TRUE(batch);
  // Kept beyond the accepting, because the session's id is one of the secrets looked for in the
  // log.
  const std::string batchSession = batch->payload["sessionId"].get<std::string>();
  ASSERT_TRUE(app->AcceptTransfer(batchSession));
  auto status = sender->Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status && WIFEXITED(*status));
  ASSERT_EQ(WEXITSTATUS(*status), 0);
  std::string report;
  while (auto line = sender->ReadLine(std::chrono::milliseconds(500))) report += *line;
  auto result = nlohmann::json::parse(report, nullptr, false);
  ASSERT_TRUE(result.is_object()) << report;
  // A missing key gives an empty string, which the next line refuses: searched for later, it would
  // be found in any log.
  const std::string registeredSession = result.value("sessionId", std::string());
  ASSERT_FALSE(registeredSession.empty()) << report;

  auto folders = app->GetStoredFolders();
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  auto listing = app->GetFilesInFolder((*folders)[0].ID);
  ASSERT_TRUE(listing);
  std::vector<std::int64_t> ids;
  for (const auto& file : listing->Files) ids.push_back(file.ID);
  ASSERT_EQ(ids.size(), files.size());
  auto exported = app->ExportFiles(ids);
  ASSERT_TRUE(exported);
  auto zipped = app->ExportZipFolders({(*folders)[0].ID}, {});
  ASSERT_TRUE(zipped);

  // From here to the second lock, each call produces one of the lines expected below: the change,
  // the lock, the refused password and the accepted one. Leave one out and its line has to go from
  // the list.
  ASSERT_TRUE(app->ChangePassword(password, nextPassword));
  ASSERT_TRUE(app->LockApp());
  EXPECT_FALSE(app->VerifyPassword(wrongPassword));
  ASSERT_TRUE(app->VerifyPassword(nextPassword));
  ASSERT_TRUE(app->LockApp());
  // The app goes before the log is switched off, so whatever it logs while being destroyed is
  // searched as well. With the log off, nothing is added to the file while it is read, and later
  // tests do not write to it.
  app.reset();
  devlog::Configure(devlog::Level::kOff, {});

  EXPECT_EQ(testsupport::PermissionBits(place.file->parent_path()), 0700u);
  EXPECT_EQ(testsupport::PermissionBits(*place.file), 0600u);
  std::string log = testsupport::ReadFileText(*place.file);
  // Part of the log may have been moved to a second file. It is put in front, so that steps and
  // secrets are looked for in both.
  if (fs::exists(place.file->string() + ".1")) log = testsupport::ReadFileText(place.file->string() + ".1") + log;

  // Each step left its line.
  for (const char* expected :
       {" INFO  auth: Password created successfully", " INFO  server: receiving on port ",
        " WARN  registration: invalid pin attempt 1", " INFO  registration: registration confirmed",
        " INFO  transfer: accepted a batch of 3 files, ",
        " INFO  filestore: stored file ", " INFO  transfer: stored an upload as file ",
        " INFO  filestore: File ID ", " INFO  filestore: ZIP created successfully for folder ",
        " INFO  auth: Password changed", " WARN  auth: Invalid password",
        " INFO  auth: Password verified successfully", " INFO  app: Application locked successfully"}) {
    // Only the presence of each line is checked, not the order; a failure prints the whole log.
    EXPECT_NE(log.find(expected), std::string::npos) << "no line with \"" << expected << "\" in\n" << log;
  }

  // And none of its secrets.
  std::vector<std::pair<std::string, std::string>> secrets{
      {"the password", password},
      {"the new password", nextPassword},
      {"the wrong password", wrongPassword},
      {"the database key", keyHex},
      {"the database key in capitals", ToUpper(keyHex)},
      {"the registration session", registeredSession},
      {"the batch session", batchSession},
      {"the folder's title", title},
      {"file content", marker},
      {"a refused file's name", "never-sent-Hh40"},
  };
  for (const auto& [name, content] : files) {
    secrets.emplace_back("a file's name", name);
    // The stem catches a name logged without its extension: "diary-Wx27" is found where
    // "diary-Wx27.txt" is not.
    secrets.emplace_back("a file's stem", fs::path(name).stem().string());
  }
  for (const std::string& path : *exported) secrets.emplace_back("an export's path", path);
  for (const std::string& path : *zipped) secrets.emplace_back("an archive's path", path);
  for (const auto& [what, secret] : secrets) {
    // Contents of the log are compared byte for byte, so a secret in another spelling needs an
    // entry of its own, as the key in capitals has.
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds " << what << ": " << secret;
  }
  // PINs are too short for a plain search: six digits can turn up inside a timestamp or a size, so
  // only a number standing alone counts.
  EXPECT_FALSE(HasNumber(log, pin)) << "the log holds the PIN " << pin;
  EXPECT_FALSE(HasNumber(log, wrongPin)) << "the log holds the PIN tried " << wrongPin;
}

TEST(LockUnderLoadTest, LockingWhileUploadingExportingAndDeletingKeepsWhatWasCommitted) {
  testsupport::TempHome home;
  auto ctx = std::make_shared<testsupport::RecordingContext>();
  auto app = StartedApp(ctx);
  std::mt19937 random(11);
  auto noise = [&](std::size_t size) {
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(random());
    return content;
  };
  std::map<std::string, std::string> first{{"keep.bin", noise(24 << 20)}, {"drop.bin", noise(8 << 20)}};
  ASSERT_EQ(SendAndAccept(*app, *ctx, home.Root() / "first", first), 0);
  auto folders = app->GetStoredFolders();
  ASSERT_TRUE(folders);
  auto listing = app->GetFilesInFolder((*folders)[0].ID);
  ASSERT_TRUE(listing);
  std::int64_t keep = 0, drop = 0;
  // The conditional yields the variable itself, so each id is stored in `keep` or `drop` by the
  // file's name.
  for (const auto& file : listing->Files) (file.Name == "keep.bin" ? keep : drop) = file.ID;

  // A second batch is uploading while an export and a deletion run; then lock.
  fs::path second = home.Root() / "second";
  testsupport::WriteFileText(second / "late.bin", noise(64 << 20));
  // The empty map sends what already lies in `second`, and the 1 skips the registration and batch
  // events of the first sending. The result is dropped because the lock may cut this upload off.
  std::thread sending([&] { (void)SendAndAccept(*app, *ctx, second, {}, 1); });
  // The first batch held two files, so the 2 passes over their events and the wait ends when
  // late.bin starts to arrive.
  ASSERT_TRUE(ctx->WaitForEvent("file-receiving", 2, std::chrono::seconds(30)));
  std::thread exporting([&] { (void)app->ExportFiles({keep}); });
  std::thread deleting([&] { (void)app->DeleteFiles({drop}); });
  // Nothing orders the lock against the three threads, so it may meet each of them before, during
  // or after its work. The checks below therefore accept every outcome that leaves whole files.
  ASSERT_TRUE(app->LockApp());
  EXPECT_FALSE(app->IsServerRunning());
  // All three threads use the app and locals by reference, so they are joined before the vault is
  // opened again and looked at.
  sending.join();
  exporting.join();
  deleting.join();

  ASSERT_TRUE(app->VerifyPassword("correct horse"));
  auto after = app->GetStoredFolders();
  ASSERT_TRUE(after);
  std::vector<std::int64_t> ids;
  for (const auto& folder : *after) {
    auto files = app->GetFilesInFolder(folder.ID);
    ASSERT_TRUE(files);
    for (const auto& file : files->Files) ids.push_back(file.ID);
  }
  // Every file still listed must export, so an entry whose content did not survive the lock fails
  // here.
  auto paths = app->ExportFiles(ids);
  ASSERT_TRUE(paths) << ids.size() << " ids: " << paths.error().Text();
  bool keptSeen = false;
  for (const std::string& path : *paths) {
    std::string name = fs::path(path).stem().string();
    std::string content = testsupport::ReadFileText(path);
    // The interrupted export may already have written a keep.bin, so this one may carry a changed
    // name; comparing only the beginning accepts both.
    if (name.starts_with("keep")) {
      keptSeen = true;
      // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of noise on a
      // difference.
      EXPECT_TRUE(content == first["keep.bin"]);
    } else if (name.starts_with("drop")) {
      // The deletion may have lost the race against the lock, so the file may still be here, but
      // then it must be whole.
      EXPECT_TRUE(content == first["drop.bin"]);
    } else {
      // Likewise for the upload: late.bin may be absent, but if it is listed, all 64 MiB must
      // match what was sent.
      EXPECT_TRUE(content == testsupport::ReadFileText(second / "late.bin")) << path;
    }
  }
  // Nothing asked for keep.bin to be deleted, so it is the one file that must be there in every
  // outcome.
  EXPECT_TRUE(keptSeen);
  ASSERT_TRUE(app->LockApp());
}

}  // namespace
}  // namespace nivra::app
