// A receiver for the crash-consistency test: the real facade in a process of
// its own, which the test kills with SIGKILL at random moments. It unlocks
// (creating the vault the first time), starts the server, confirms every
// registration and accepts every batch by itself, and with --delete deletes
// every stored file right after the start. With --change-password NEW it
// changes the password to NEW right after unlocking, and serves nothing; with
// --hold-writes FIFO as well, the change stops right before its first write
// until a writer opens FIFO. It reports on standard output, one line each:
// "unlocked" once the password call has returned, "writing" when the change
// has come to its writes (and is held there), "ready" with its port, PIN and certificate fingerprint,
// "received NAME" for every "file-received" event, "deleted N" once the
// deletion has returned, and "changed" once the password change has (or
// "change-failed TEXT").
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/app/app.h"

namespace {

// Events come from the server's threads.
std::mutex outputMutex;

void Report(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::cout << line << std::endl;
}

class AcceptingContext final : public nivra::platform::AppContext {
 public:
  void SetApp(nivra::app::App* app) { app_ = app; }

  void EmitEvent(std::string_view name, const nlohmann::json& payload) override {
    if (name == "certificate-hash") {
      fingerprint_ = payload.get<std::string>();
    } else if (name == "file-received") {
      Report("received " + payload["fileName"].get<std::string>());
    } else if (name == "register-request-received") {
      std::thread([app = app_] { (void)app->ConfirmRegistration(); }).detach();
    } else if (name == "prepare-upload-request") {
      std::thread([app = app_, session = payload["sessionId"].get<std::string>()] {
        (void)app->AcceptTransfer(session);
      }).detach();
    }
  }

  void FatalLog(std::string_view message) override {
    std::cerr << message << std::endl;
    std::_Exit(1);
  }

  std::string fingerprint_;

 private:
  nivra::app::App* app_ = nullptr;
};

// Every stored file's id; nothing when the listing failed.
std::optional<std::vector<std::int64_t>> AllFileIds(nivra::app::App& app) {
  std::vector<std::int64_t> ids;
  auto folders = app.GetStoredFolders();
  if (!folders) return std::nullopt;
  for (const auto& folder : *folders) {
    auto listing = app.GetFilesInFolder(folder.ID);
    if (!listing) return std::nullopt;
    for (const auto& file : listing->Files) ids.push_back(file.ID);
  }
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool deleteAll = args.size() == 2 && args[1] == "--delete";
  const bool changing = (args.size() == 3 || args.size() == 5) && args[1] == "--change-password";
  const bool holding = changing && args.size() == 5 && args[3] == "--hold-writes";
  if (args.empty() || (args.size() > 1 && !deleteAll && !changing) || (changing && args.size() == 5 && !holding)) {
    std::cerr << "usage: nivra-crashhost PASSWORD [--delete | --change-password NEW [--hold-writes FIFO]]" << std::endl;
    return 2;
  }
  auto ctx = std::make_shared<AcceptingContext>();
  nivra::app::AppOptions options;
  if (changing) {
    options.beforePasswordWrites = [fifo = holding ? args[4] : std::string()] {
      Report("writing");
      if (fifo.empty()) return;
      // Opening a FIFO to read blocks until a writer opens it: the test's
      // release.
      const int released = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      if (released >= 0) ::close(released);
    };
  }
  options.server.startPause = std::chrono::milliseconds(0);
  options.server.stopPause = std::chrono::milliseconds(0);
  auto app = nivra::app::NewApp(options);
  ctx->SetApp(app.get());
  app->Startup(ctx);
  auto unlocked = app->IsFirstTimeSetup() ? app->CreatePassword(argv[1]) : app->VerifyPassword(argv[1]);
  if (!unlocked) {
    std::cerr << "unlock: " << unlocked.error().Text() << std::endl;
    return 1;
  }
  Report("unlocked");
  if (changing) {
    auto changed = app->ChangePassword(args[0], args[2]);
    Report(changed ? "changed" : "change-failed " + changed.error().Text());
    for (;;) pause();
  }
  if (auto started = app->StartServer(0); !started) {
    std::cerr << "start: " << started.error().Text() << std::endl;
    return 1;
  }
  Report("ready " + std::to_string(app->ListeningPort()) + " " + app->GetServerPIN() + " " + ctx->fingerprint_);
  if (deleteAll) {
    auto ids = AllFileIds(*app);
    const bool deleted = ids && (ids->empty() || app->DeleteFiles(*ids));
    Report((deleted ? "deleted " : "failed ") + std::to_string(ids ? ids->size() : 0));
  }
  // Serves until it is killed, as the test means to.
  for (;;) pause();
}
