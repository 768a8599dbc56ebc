/*
 * Checks that a regular file opens with ordinary blocking behaviour and that everything else is
 * turned away without a wait. The first test reads the descriptor's flags back with fcntl; the
 * second runs each open through a helper with a 30-second limit, since a blocking open of a FIFO
 * with no peer would otherwise hang the test.
 */
#include "backend/base/regular_file.h"

#include <fcntl.h>

#include <functional>

#include <gtest/gtest.h>

#include "backend/testsupport/planted_fifo.h"
#include "backend/testsupport/temp_home.h"

namespace nivra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RegularFileTest, ARegularFileOpensAndBlocksAsUsual) {
  testsupport::TempHome home;
  const fs::path path = home.Root() / "vault";
  testsupport::WriteFileText(path, "header");
  for (int flags : {O_RDONLY, O_RDWR, O_WRONLY}) {
    auto file = OpenRegularFile(path, flags);
    ASSERT_TRUE(file) << file.error().Text();
    int status = ::fcntl(file->Descriptor(), F_GETFL);
    // The open adds O_NONBLOCK internally, so this shows that it was cleared again, and the next
    // check that clearing it left the access mode alone.
    EXPECT_EQ(status & O_NONBLOCK, 0) << flags;
    EXPECT_EQ(status & O_ACCMODE, flags);
    EXPECT_NE(::fcntl(file->Descriptor(), F_GETFD) & FD_CLOEXEC, 0) << flags;
  }
  // A link to a regular file is followed; a missing file stays ErrNotExist.
  fs::create_symlink(path, home.Root() / "link");
  EXPECT_TRUE(OpenRegularFile(home.Root() / "link", O_RDONLY));
  auto missing = OpenRegularFile(home.Root() / "missing", O_RDONLY);
  ASSERT_FALSE(missing);
  // The open itself fails here, before the file type is looked at.
  EXPECT_EQ(missing.error(), ErrNotExist);
}

TEST(RegularFileTest, FifosDevicesAndDirectoriesAreRefusedWithoutWaiting) {
  testsupport::TempHome home;
  const fs::path fifo = home.Root() / "fifo";
  ASSERT_TRUE(testsupport::PlantFifo(fifo));
  fs::create_symlink(fifo, home.Root() / "link-to-fifo");
  fs::create_symlink("/dev/zero", home.Root() / "link-to-device");
  fs::create_directories(home.Root() / "directory");
  struct Case {
    const char* name;
    fs::path path;
    int flags;
  };
  // Each of these opens succeeds at the system call, so the refusal has to come from the type
  // check that follows it.
  const Case cases[] = {
      {"FIFO for reading", fifo, O_RDONLY},
      {"FIFO for reading and writing", fifo, O_RDWR},
      {"link to a FIFO", home.Root() / "link-to-fifo", O_RDONLY},
      {"link to a device", home.Root() / "link-to-device", O_RDONLY},
      {"device for writing", "/dev/null", O_WRONLY},
      {"directory", home.Root() / "directory", O_RDONLY},
  };
  for (const Case& c : cases) {
    auto outcome = testsupport::CallNextToFifo(fifo, 30s, [&] { return OpenRegularFile(c.path, c.flags); });
    EXPECT_TRUE(outcome.prompt) << c.name;
    // Stops the test here because the next line reads the error, which exists only in a failed
    // result.
    ASSERT_FALSE(outcome.result) << c.name;
    EXPECT_EQ(outcome.result.error(), ErrNotRegularFile) << c.name << ": " << outcome.result.error().Text();
  }
  // Without a reader, opening the FIFO for writing fails at once too.
  auto writing = testsupport::CallNextToFifo(fifo, 30s, [&] { return OpenRegularFile(fifo, O_WRONLY); });
  EXPECT_TRUE(writing.prompt);
  // Only failure is checked: this open fails with ENXIO before the type check, so the error is not
  // ErrNotRegularFile.
  EXPECT_FALSE(writing.result);
}

}  // namespace
}  // namespace nivra
