#include "tools/nivra-send/piece_reader.h"

#include <fcntl.h>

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
// around the piece size; pieces are taken one at a time while the reader
// runs ahead into the other buffer.
TEST_F(PieceReaderTest, HandsOutTheFileInOrderedPieces) {
  constexpr std::size_t kPiece = 7;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kPiece - 1, kPiece, kPiece + 1, 50 * kPiece + 3}) {
    SCOPED_TRACE(size);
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

  // The same for a file of a single piece, which is read without a thread.
  PieceReader single(file, 30, 64);
  auto whole = single.Next();
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), ErrUnexpectedEof);
}

// Giving up after the first piece (a receiver that answered early) stops the
// reader that is waiting for its buffer back.
TEST_F(PieceReaderTest, StopsWhenAbandonedMidFile) {
  File file = WriteFile(1000);
  PieceReader reader(file, 1000, 10);
  auto piece = reader.Next();
  ASSERT_TRUE(piece);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece->data()), piece->size()), content_.substr(0, 10));
}

}  // namespace
}  // namespace nivra::send
