// The descriptor BIO over a real socket pair: gathered records leave in
// order and only when full or flushed, a full socket is a retry rather than
// a loss, and a peer that went away is an error, never a signal.
#include "backend/platform/tlsbio/descriptor_bio.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace nivra::platform::tlsbio {
namespace {

class DescriptorBioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0);
    link_.fd = ends_[0];
  }
  void TearDown() override {
    BIO_free(bio_);
    for (int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  void MakeBio() {
    bio_ = NewDescriptorBio(link_);
    ASSERT_NE(bio_, nullptr);
  }
  // Everything the peer can read now, without waiting.
  std::string Drain() {
    std::string read;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(ends_[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) read.append(chunk, n);
    return read;
  }
  // Fills the socket until it takes no more; how much went in.
  std::size_t Clog() {
    const std::string filler(65536, 'f');
    std::size_t total = 0;
    for (ssize_t n; (n = ::send(ends_[0], filler.data(), filler.size(), MSG_DONTWAIT)) > 0;) total += n;
    return total;
  }

  int ends_[2] = {-1, -1};
  DescriptorLink link_;
  BIO* bio_ = nullptr;
};

TEST_F(DescriptorBioTest, GatheredRecordsWaitForFlushAndSurviveAFullSocket) {
  link_.gathered.resize(1000);
  MakeBio();
  const std::string first(600, 'a'), second(600, 'b');
  ASSERT_EQ(BIO_write(bio_, first.data(), 300), 300);
  EXPECT_EQ(Drain(), "") << "a record that fits must wait in the buffer";
  ASSERT_EQ(BIO_write(bio_, first.data() + 300, 300), 300);

  // The next record does not fit, and the socket takes nothing: a retry,
  // with nothing lost or sent twice.
  const std::size_t clogged = Clog();
  EXPECT_EQ(BIO_write(bio_, second.data(), 600), -1);
  EXPECT_TRUE(BIO_should_write(bio_));
  EXPECT_EQ(BIO_flush(bio_), -1);
  EXPECT_TRUE(BIO_should_write(bio_));

  std::string received = Drain();
  ASSERT_EQ(BIO_write(bio_, second.data(), 600), 600);
  ASSERT_EQ(BIO_flush(bio_), 1);
  received += Drain();
  EXPECT_EQ(received, std::string(clogged, 'f') + first + second);
  EXPECT_EQ(link_.filled, 0u);
}

// The socket takes a large flush in parts: each part must go on from where
// the one before stopped.
TEST_F(DescriptorBioTest, AFlushTakenInPartsSendsEveryByteOnceInOrder) {
  const int sendBuffer = 64 * 1024;  // far less than the flush
  ASSERT_EQ(::setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
  link_.gathered.resize(1 << 20);
  MakeBio();
  std::string records(900 * 1024, '\0');
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = static_cast<char>((i * 31 + i / 4093) % 251);
  for (std::size_t at = 0; at < records.size(); at += 16384) {
    const int size = static_cast<int>(std::min<std::size_t>(16384, records.size() - at));
    ASSERT_EQ(BIO_write(bio_, records.data() + at, size), size);
  }
  std::string received;
  int parts = 0;
  for (; BIO_flush(bio_) != 1; ++parts) {
    ASSERT_TRUE(BIO_should_write(bio_));
    ASSERT_LT(parts, 100000);
    received += Drain();
  }
  received += Drain();
  EXPECT_GT(parts, 0) << "the socket took it all at once: nothing was sent in parts";
  EXPECT_TRUE(received == records);
}

TEST_F(DescriptorBioTest, WithoutGatheringEachWriteLeavesAtOnce) {
  MakeBio();
  ASSERT_EQ(BIO_write(bio_, "hello", 5), 5);
  EXPECT_EQ(Drain(), "hello");
  char byte = 0;
  EXPECT_EQ(BIO_read(bio_, &byte, 1), -1);
  EXPECT_TRUE(BIO_should_read(bio_)) << "nothing to read on a non-blocking link is a retry";
  ASSERT_EQ(::send(ends_[1], "x", 1, 0), 1);
  EXPECT_EQ(BIO_read(bio_, &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}

// Without MSG_NOSIGNAL the first send would end this test program.
TEST(DescriptorBioPeerGone, IsAnErrorNotASignal) {
  for (const bool gathering : {false, true}) {
    SCOPED_TRACE(gathering ? "gathering" : "direct");
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ::close(ends[1]);
    DescriptorLink link;
    link.fd = ends[0];
    if (gathering) link.gathered.resize(16);
    BIO* bio = NewDescriptorBio(link);
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(BIO_write(bio, "record!!", 8), gathering ? 8 : -1);
    if (gathering) {
      EXPECT_EQ(BIO_flush(bio), -1);
    }
    EXPECT_FALSE(BIO_should_retry(bio));
    EXPECT_EQ(link.sendError, EPIPE);
    BIO_free(bio);
    ::close(ends[0]);
  }
}

}  // namespace
}  // namespace nivra::platform::tlsbio
