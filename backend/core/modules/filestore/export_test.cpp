/*
 * Stores files through the fixture's store, exports them singly or as folder archives, and checks
 * the names, contents and permissions that land on disk. The tests compare returned paths with
 * ExportDir and read the results back with test helpers, or run Python's zipfile and unzip over
 * the archives. Exports accumulate in one directory within a test, so the order of calls decides
 * which names are already taken and which numeric suffix comes next.
 */
#include <sys/stat.h>

#include <cstdio>

#include "backend/core/modules/filestore/testing/filestore_fixture.h"

namespace nivra::filestore::testing {
namespace {

namespace fs = std::filesystem;

class ExportTest : public FileStoreTest {
 protected:
  fs::path ExportDir() { return home_.Home() / "Documents" / "Exports"; }

  std::vector<std::string> ExportDirListing() {
    std::vector<std::string> names;
    // directory_iterator throws on a missing directory, so a directory that was never created
    // counts as empty.
    if (!fs::exists(ExportDir())) return names;
    for (const auto& entry : fs::directory_iterator(ExportDir())) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs a shell command and gives its output and exit status.
  static std::pair<std::string, int> Run(const std::string& command) {
    std::string output;
    // Standard error is merged in so that a tool's complaint shows up in the assertion message.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // pclose gives the wait status, not the bare exit code: 0 still means a clean exit, but exit
    // code 1 arrives as 256. A pipe that could not be opened gives -1.
    int status = pipe != nullptr ? ::pclose(pipe) : -1;
    return {output, status};
  }
};

TEST_F(ExportTest, ExportNamesFollowTheContents) {
  struct Case {
    std::string content, name, mime;
    std::vector<std::string> exports;  // names of a first and a second export
  };
  // An extension already in the name wins, even over JPEG contents. Without one, recognised
  // contents decide (photo becomes photo.png), then the declared type: image/x-raw gives .x-raw,
  // application/x-custom gives .file, and application/octet-stream adds nothing. Directories in a
  // stored name are dropped. The counter goes before the last dot, so .profile, whose stem is
  // empty, becomes -1.profile.
  const std::vector<Case> cases{
      {PngBytes(), "photo", "application/octet-stream", {"photo.png", "photo-1.png"}},
      {JpegBytes(), "notes.txt", "text/plain", {"notes.txt"}},
      {std::string("\x01\x02\x03\x04raw", 7), "scan", "image/x-raw", {"scan.x-raw"}},
      {std::string("\x01\x02\x03\x05raw", 7), "scan", "application/x-custom", {"scan.file"}},
      {std::string("\x01\x02\x03\x06raw", 7), "scan", "application/octet-stream", {"scan"}},
      {"plain words", "a/b/c.txt", "text/plain", {"c.txt"}},
      {"dotfile", ".profile", "text/plain", {".profile", "-1.profile"}},
  };
  for (const Case& c : cases) {
    FileMetadata file = StoreOk(c.content, c.name, c.mime);
    // The earlier export stays on disk, so exporting the same file again has to move on to the
    // next name.
    for (const std::string& expected : c.exports) {
      auto paths = store_->ExportFiles({file.ID});
      ASSERT_TRUE(paths) << c.name;
      ASSERT_EQ(paths->size(), 1u);
      EXPECT_EQ(fs::path(paths->front()), ExportDir() / expected);
      EXPECT_EQ(testsupport::ReadFileText(paths->front()), c.content);
      EXPECT_EQ(testsupport::PermissionBits(paths->front()), 0600u);
    }
  }
  EXPECT_EQ(testsupport::PermissionBits(ExportDir()), 0700u);
}

TEST_F(ExportTest, HostileStoredNamesStayInsideTheExportDirectory) {
  // The explicit length of 7 keeps the NUL and what follows it; built from the bare literal, the
  // string would end after "a".
  for (const std::string& name : {std::string(".."), std::string("../../escape.txt"), std::string("a\0b.txt", 7)}) {
    FileMetadata file = StoreOk("x", name, "text/plain");
    auto paths = store_->ExportFiles({file.ID});
    ASSERT_TRUE(paths);
    EXPECT_EQ(fs::path(paths->front()).parent_path(), ExportDir()) << paths->front();
  }
  // Both dots of ".." become underscores, and the text type then supplies .txt. The NUL turns into
  // one underscore, while the path keeps only its last component.
  EXPECT_EQ(ExportDirListing(), (std::vector<std::string>{"__.txt", "a_b.txt", "escape.txt"}));
}

TEST_F(ExportTest, PartialFailureGivesTheShorterListAndTotalFailureAnError) {
  FileMetadata live = StoreOk("live", "live.txt", "text/plain");
  FileMetadata gone = StoreOk("gone", "gone.txt", "text/plain");
  ASSERT_TRUE(store_->DeleteFiles({gone.ID}));
  // The deleted file comes first, so the test also shows that a failure does not stop the files
  // after it.
  auto paths = store_->ExportFiles({gone.ID, live.ID});
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, std::vector<std::string>{(ExportDir() / "live.txt").string()});

  auto none = store_->ExportFiles({gone.ID});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ErrExportFiles);
  // An empty request is an error too, not an empty success.
  EXPECT_FALSE(store_->ExportFiles({}));
}

TEST_F(ExportTest, ATamperedBlobLeavesNothingBehind) {
  // OpenBlob passes on a plaintext of 3 MiB in twelve 256 KiB pieces before it can check the tag,
  // so a failure this late must also undo output already written.
  FileMetadata file = StoreOk(std::string(3 << 20, 't'), "movie.mp4", "video/mp4");
  std::string vault = Vault();
  // One flipped bit in the last byte of the stored range is enough to fail authentication, and the
  // vault keeps its size and offsets.
  vault[static_cast<std::size_t>(file.Offset + file.Length - 1)] ^= 1;
  testsupport::WriteFileText(authutils::GetNVaultPath(), vault);

  EXPECT_FALSE(store_->ExportFiles({file.ID}));
  EXPECT_TRUE(ExportDirListing().empty());

  // The folder's archive is still made, without the entry that failed.
  auto zip = store_->ExportZipFolders({1}, {});
  ASSERT_TRUE(zip);
  EXPECT_EQ(ExportDirListing(), std::vector<std::string>{"Received Files.zip"});
  auto [entries, status] = Run("python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' '" +
                               zip->front() + "'");
  EXPECT_EQ(entries, "0\n");
}

TEST_F(ExportTest, ExportingNeverReplacesAFileThatIsAlreadyThere) {
  FileMetadata file = StoreOk("new", "report.txt", "text/plain");
  testsupport::WriteFileText(ExportDir() / "report.txt", "precious");
  // The same ID twice in one call yields two copies, each stepping past the names already taken.
  auto paths = store_->ExportFiles({file.ID, file.ID});
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{(ExportDir() / "report-1.txt").string(),
                                              (ExportDir() / "report-2.txt").string()}));
  EXPECT_EQ(testsupport::ReadFileText(ExportDir() / "report.txt"), "precious");
}

TEST_F(ExportTest, FolderArchivesPassTheStandardToolsWithTheExpectedHeaders) {
  ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name) VALUES (2, 'Trip')"));
  FileMetadata older = StoreOk("first copy", "same.txt", "text/plain", 2);
  FileMetadata newer = StoreOk("second copy", "same.txt", "text/plain", 2);
  // Entries are expected newest first; backdating this file fixes its place at the end, since two
  // quick stores could share a timestamp.
  ASSERT_TRUE(db_->Exec("UPDATE files SET created_at = '2020-01-01 00:00:00' WHERE id = ?", {older.ID}));
  StoreOk(std::string("caf\xc3\xa9 ") + std::string(5000, 'w'), "caf\xc3\xa9.txt", "text/plain", 2);
  (void)newer;

  auto first = store_->ExportZipFolders({2}, {});
  auto second = store_->ExportZipFolders({2}, {});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, std::vector<std::string>{(ExportDir() / "Trip.zip").string()});
  EXPECT_EQ(*second, std::vector<std::string>{(ExportDir() / "Trip-1.zip").string()});
  std::string zip = first->front();
  EXPECT_EQ(testsupport::PermissionBits(zip), 0600u);

  auto [test, testStatus] = Run("unzip -t '" + zip + "'");
  EXPECT_EQ(testStatus, 0) << test;
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;

  // Entries are read through their ZipInfo, because reading by name would return the same contents
  // for both same.txt entries. The script must contain no single quote, as the shell command wraps
  // it in them.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist():\n"
      "    print(i.filename, i.flag_bits, i.compress_type, i.create_version, i.extract_version, i.date_time,\n"
      "          len(i.extra), len(i.comment), i.external_attr, z.read(i).decode()[:11])\n";
  auto [listing, status] = Run("python3 -c '" + script + "' '" + zip + "'");
  ASSERT_EQ(status, 0) << listing;
  // Flags 2056 are 2048 (UTF-8 name) plus 8 (sizes follow the data), so the plain ASCII names
  // carry only 8. Method 8 is deflate, and the date is what all-zero DOS fields decode to. The
  // slice of 11 counts characters, not bytes: "café", a space and six w's.
  EXPECT_EQ(listing,
            "caf\xc3\xa9.txt 2056 8 20 20 (1980, 0, 0, 0, 0, 0) 0 0 0 caf\xc3\xa9 wwwwww\n"
            "same.txt 8 8 20 20 (1980, 0, 0, 0, 0, 0) 0 0 0 second copy\n"
            "same.txt 8 8 20 20 (1980, 0, 0, 0, 0, 0) 0 0 0 first copy\n");
}

TEST_F(ExportTest, ASelectionCountsOnlyForASingleFolder) {
  ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name) VALUES (2, 'Trip')"));
  FileMetadata a = StoreOk("a", "a.txt", "text/plain", 1);
  StoreOk("b", "b.txt", "text/plain", 1);
  StoreOk("c", "c.txt", "text/plain", 2);

  // With two folders the selection is ignored, so the first archive holds b.txt as well as the
  // selected a.txt.
  auto both = store_->ExportZipFolders({1, 2}, {a.ID});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2u);
  auto [listing, status] = Run("unzip -Z1 '" + both->front() + "'");
  EXPECT_EQ(listing, "b.txt\na.txt\n");

  // File a lives in folder 1, so nothing selected belongs to folder 2, and the export fails rather
  // than making an empty archive.
  auto foreign = store_->ExportZipFolders({2}, {a.ID});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), ErrExportZipFolders);
  EXPECT_FALSE(store_->ExportZipFolders({}, {}));
}


TEST_F(ExportTest, ANameOrTitleTooLongForTheFileSystemIsShortenedAndExports) {
  // 296 bytes of name: "é" pairs, so that the cut falls inside a character.
  std::string stem = "xy";
  while (stem.size() < 292) stem += "\xc3\xa9";
  const std::string longName = stem + ".txt";
  const std::string title(300, 't');
  // The slash in the title must not split it into path components, or the archive would be named
  // after "part".
  ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name) VALUES (2, ?)", {title + "/part"}));
  FileMetadata file = StoreOk("long-named contents", longName, "text/plain", 2);

  // With a limit of 255 bytes, .txt leaves 251 for the stem. Characters after "xy" start at even
  // offsets, so a cut at 251 would split one and falls back to 250. The suffix -1.txt leaves 249,
  // which falls back to 248.
  const std::string shortened = stem.substr(0, 250) + ".txt";
  for (const std::string& expected : {shortened, stem.substr(0, 248) + "-1.txt"}) {
    auto paths = store_->ExportFiles({file.ID});
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 1u);
    EXPECT_EQ(fs::path(paths->front()), ExportDir() / expected);
    EXPECT_EQ(testsupport::ReadFileText(paths->front()), "long-named contents");
  }

  auto zipped = store_->ExportZipFolders({2}, {});
  ASSERT_TRUE(zipped);
  ASSERT_EQ(zipped->size(), 1u);
  // The title is ASCII, so the cut needs no step back: 251 bytes plus .zip fill the 255 exactly.
  EXPECT_EQ(fs::path(zipped->front()), ExportDir() / (std::string(251, 't') + ".zip"));
  const std::string list = "import sys, zipfile; print(*zipfile.ZipFile(sys.argv[1]).namelist())";
  auto [entries, status] = Run("python3 -c '" + list + "' '" + zipped->front() + "'");
  EXPECT_EQ(status, 0) << entries;
  // The name inside the archive is shortened just like that of a single export.
  EXPECT_EQ(entries, shortened + "\n");
}

}  // namespace
}  // namespace nivra::filestore::testing
