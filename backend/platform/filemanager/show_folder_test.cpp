#include "backend/platform/filemanager/show_folder.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "backend/testsupport/temp_home.h"

namespace nivra::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::TempHome;

// An xdg-open of our own on PATH that writes down the folder it was given,
// so the test sees what the desktop's would have been handed.
void InstallXdgOpen(const fs::path& bin, const fs::path& record) {
  fs::create_directories(bin);
  testsupport::WriteFileText(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + ".part'\nmv '" +
                                                   record.string() + ".part' '" + record.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
}

// The launcher runs in the background; its record appears once it has run,
// however long the machine takes.
std::string AwaitRecord(const fs::path& record) {
  for (int i = 0; i < 6000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(record) ? testsupport::ReadFileText(record) : "";
}

TEST(ShowFolderTest, HandsTheFolderToXdgOpenAsOneArgument) {
  TempHome home;
  const fs::path bin = home.Root() / "bin";
  const fs::path record = home.Root() / "opened";
  InstallXdgOpen(bin, record);
  home.SetEnv("PATH", bin.string() + ":/usr/bin:/bin");
  // Spaces, quotes and a leading dash reach it whole, never as options or words.
  const fs::path dir = home.Home() / "-My \"Exports\" $HOME";
  fs::create_directories(dir);

  ASSERT_TRUE(ShowFolder(dir));
  EXPECT_EQ(AwaitRecord(record), dir.string());
}

TEST(ShowFolderTest, SaysSoWhenNoXdgOpenIsThere) {
  TempHome home;
  const fs::path empty = home.Root() / "empty-bin";
  fs::create_directories(empty);
  home.SetEnv("PATH", empty.string());
  auto shown = ShowFolder(home.Home());
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), ErrNoFileManager);
}

}  // namespace
}  // namespace nivra::platform
