// The whole receive flow as a user has it: nivra-send sends a folder to the
// running receiver, the user's side confirms and accepts through the facade,
// and every file comes back byte for byte through export.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "backend/app/app.h"
#include "backend/testsupport/child_process.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app {

class ReceiveFlowPeer {
 public:
  static int Port(App& app) { return app.snapshot(app.serverService_)->ListeningPort(); }
};

namespace {

namespace fs = std::filesystem;

TEST(ReceiveFlowTest, AFolderSentWithNivraSendComesBackThroughExport) {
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
  std::mt19937 random(7);
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"notes.txt", 40}, {"photo.jpg", 300'000}, {"clip.mov", 5'000'000}}) {
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(random());
    if (name == "notes.txt") content = std::string(size, 'n');
    testsupport::WriteFileText(outbox / name, content);
    sent[name] = content;
  }

  testsupport::ChildProcess sender({NIVRA_SEND_PATH, "--address", "127.0.0.1", "--port",
                                    std::to_string(ReceiveFlowPeer::Port(*app)), "--pin", app->GetServerPIN(),
                                    "--fingerprint", fingerprint->payload.get<std::string>(), "--title", "Flow",
                                    "--json", outbox.string()});
  ASSERT_TRUE(ctx->WaitForEvent("register-request-received", 0, std::chrono::seconds(20)));
  ASSERT_TRUE(app->ConfirmRegistration());
  auto batch = ctx->WaitForEvent("prepare-upload-request", 0, std::chrono::seconds(20));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->payload["totalFiles"], 3);
  ASSERT_TRUE(app->AcceptTransfer(batch->payload["sessionId"].get<std::string>()));

  auto status = sender.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::string report;
  while (auto line = sender.ReadLine(std::chrono::milliseconds(500))) report += *line;
  auto result = nlohmann::json::parse(report, nullptr, false);
  ASSERT_TRUE(result.is_object()) << report;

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
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->size(), 3u);
  for (const std::string& path : *paths) {
    std::string name = fs::path(path).filename().string();
    ASSERT_TRUE(sent.contains(name)) << name;
    EXPECT_EQ(testsupport::ReadFileText(path), sent[name]) << name;
  }
  ASSERT_TRUE(app->LockApp());
}

}  // namespace
}  // namespace nivra::app
