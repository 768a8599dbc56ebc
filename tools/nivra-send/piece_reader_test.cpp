#include "tools/nivra-send/piece_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "backend/testsupport/temp_home.h"

namespace nivra::send {
namespace {

class PieceReaderTest : public ::testing::Test {
 protected:
  File WriteFile(std::size_t size) {
    content_.resize(size);
    for (std::size_t i = 0; i < size; ++i) content_[i] = static_cast<char>((i * 131 + (i >> 5)) & 0xff);
    const auto path = home_.Root() / "piece-source";
    std::ofstream(path, std::ios::binary).write(content_.data(), static_cast<std::streamsize>(size));
    auto file = File::Open(path, O_RDONLY);
    EXPECT_TRUE(file);
    return std::move(*file);
  }

  std::string content_;
  testsupport::TempHome home_;
};

// Every piece in order, each of the right length, then the end, for sizes
// around the piece size: pieces of odd sizes are read into a buffer, whole
// pages come from the mapping, and a file of more than one window (8 MiB)
// is mapped a window at a time.
TEST_F(PieceReaderTest, HandsOutTheFileInOrderedPieces) {
  struct Case {
    std::size_t piece;
    std::size_t size;
  };
  constexpr std::size_t kOdd = 7;
  constexpr std::size_t kPages = 2 * 4096;
  const Case cases[] = {{kOdd, 0},           {kOdd, 1},         {kOdd, kOdd - 1},        {kOdd, kOdd},
                        {kOdd, kOdd + 1},    {kOdd, 50 * kOdd + 3}, {kPages, kPages},       {kPages, kPages + 1},
                        {kPages, 3 * kPages - 5}, {1 << 20, (17 << 20) + 4097}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "piece " << c.piece << ", size " << c.size);
    const std::size_t kPiece = c.piece;
    const std::size_t size = c.size;
    File file = WriteFile(size);
    PieceReader reader(file, size, kPiece);
    std::string seen;
    for (;;) {
      auto piece = reader.Next();
      ASSERT_TRUE(piece);
      if (piece->empty()) break;
      EXPECT_LE(piece->size(), kPiece);
      seen.append(reinterpret_cast<const char*>(piece->data()), piece->size());
    }
    EXPECT_EQ(seen, content_);
    auto after = reader.Next();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
  }
}

// A file shorter than the size announced for it fails at the piece that
// runs past its end, after the pieces before it arrived whole.
TEST_F(PieceReaderTest, FileShorterThanAnnouncedFailsAtTheMissingPiece) {
  File file = WriteFile(20);
  PieceReader reader(file, 40, 8);
  for (int i = 0; i < 2; ++i) {
    auto piece = reader.Next();
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->size(), 8u);
  }
  auto short_piece = reader.Next();
  ASSERT_FALSE(short_piece);
  EXPECT_EQ(short_piece.error(), ErrUnexpectedEof);

  // The same for a file of a single piece, which is read into a buffer.
  PieceReader single(file, 30, 64);
  auto whole = single.Next();
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), ErrUnexpectedEof);
}

// A file that gets shorter while it is sent: the piece past its new end
// fails as a read would, and a piece already handed out whose pages then go
// away reads zeros instead of ending the process, and the next call says so.
TEST_F(PieceReaderTest, MappedFileThatShrinksFailsInsteadOfCrashing) {
  constexpr std::size_t kPiece = 4096;
  File file = WriteFile(8 * kPiece);
  const auto path = home_.Root() / "piece-source";
  {
    PieceReader reader(file, 8 * kPiece, kPiece);
    ASSERT_TRUE(reader.Next());
    ASSERT_EQ(::truncate(path.c_str(), 3 * kPiece), 0);
    ASSERT_TRUE(reader.Next());
    ASSERT_TRUE(reader.Next());
    auto gone = reader.Next();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), ErrUnexpectedEof);
  }
  {
    File again = WriteFile(8 * kPiece);
    PieceReader reader(again, 8 * kPiece, kPiece);
    ASSERT_TRUE(reader.Next());
    auto second = reader.Next();
    ASSERT_TRUE(second);
    ASSERT_EQ(::truncate(path.c_str(), kPiece), 0);
    std::size_t nonZero = 0;
    for (std::uint8_t byte : *second) nonZero += byte != 0 ? 1 : 0;
    EXPECT_EQ(nonZero, 0u);
    auto after = reader.Next();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), ErrUnexpectedEof);
  }
}

// Giving up after the first piece (a receiver that answered early) releases
// the mapping with nothing left waiting.
TEST_F(PieceReaderTest, StopsWhenAbandonedMidFile) {
  File file = WriteFile(1000);
  PieceReader reader(file, 1000, 10);
  auto piece = reader.Next();
  ASSERT_TRUE(piece);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece->data()), piece->size()), content_.substr(0, 10));
}

}  // namespace
}  // namespace nivra::send
