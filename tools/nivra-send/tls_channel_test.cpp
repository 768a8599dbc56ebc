// The channel against a real OpenSSL server on loopback: what it writes must
// arrive exact at every size around a record's, with OpenSSL's records
// gathered into large sends, and where this kernel offers TLS offload, with
// the kernel sealing them, a file's body sent from the page cache included.
#include "tools/nivra-send/tls_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "backend/base/file.h"
#include "backend/platform/tls/certificate.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::send {
namespace {

using Step = TlsChannel::Step;

// One connection served by plain OpenSSL: everything read until the client
// hangs up, and whether the session ended without a protocol failure (a
// record that failed to open, say).
class LoopbackServer {
 public:
  explicit LoopbackServer(SSL_CTX* context) : context_(context) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  std::uint16_t Port() const { return port_; }
  // Waits for the connection to end.
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Received() const { return received_; }
  bool EndedCleanly() const { return endedCleanly_; }
  const std::string& Failure() const { return failure_; }

 private:
  void Serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buffer[40000];
      for (;;) {
        std::size_t read = 0;
        if (SSL_read_ex(ssl, buffer, sizeof buffer, &read) == 1) {
          received_.append(buffer, read);
          continue;
        }
        const int error = SSL_get_error(ssl, 0);
        endedCleanly_ = error == SSL_ERROR_ZERO_RETURN;
        if (!endedCleanly_) failure_ = ERR_error_string(ERR_get_error(), nullptr);
        break;
      }
    } else {
      failure_ = "handshake failed";
    }
    SSL_free(ssl);
    ::close(fd);
  }

  SSL_CTX* context_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
  bool endedCleanly_ = false;
  std::string failure_;
};

// Runs one call of the channel to its end, waiting on the socket as it asks.
bool Drive(int fd, const std::function<Step()>& attempt) {
  for (;;) {
    const Step step = attempt();
    if (step == Step::kDone) return true;
    if (step != Step::kWantRead && step != Step::kWantWrite) return false;
    pollfd waiting{fd, static_cast<short>(step == Step::kWantRead ? POLLIN : POLLOUT), 0};
    if (::poll(&waiting, 1, 10000) != 1) return false;
  }
}

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// Writes of every size around a record's: one byte, one short of a record,
// exactly one, one more, and many records at once; then the rest.
constexpr std::size_t kSizes[] = {1, 16383, 16384, 16385, 100000, 0};

struct Case {
  const char* name;
  int maxVersion;      // the server's highest TLS version
  const char* suites;  // the server's TLS 1.3 suites
  bool offload;        // whether the kernel is asked to seal
  bool kernelSeals;    // whether it must, where it offers TLS at all
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TlsChannelTest : public ::testing::TestWithParam<Case> {
 protected:
  testsupport::TempHome home_;  // the certificate and the sent file are written there
};

TEST_P(TlsChannelTest, WhatIsWrittenArrivesExactAndNothingElse) {
  const Case& c = GetParam();
  testsupport::RecordingContext recording;
  auto config = tls::GenerateTLSConfig(recording, "Nivra Desktop", {"Nivra"},
                                       {boost::asio::ip::make_address("127.0.0.1")});
  ASSERT_TRUE(config.has_value());
  auto server = config->NewServerContext();
  ASSERT_TRUE(server.has_value());
  SSL_CTX* serverContext = (*server)->native_handle();
  SSL_CTX_set_max_proto_version(serverContext, c.maxVersion);
  ASSERT_EQ(SSL_CTX_set_ciphersuites(serverContext, c.suites), 1);
  // A client that hangs up without TLS's closing message ends cleanly too:
  // what matters is that no record failed.
  SSL_CTX_set_options(serverContext, SSL_OP_IGNORE_UNEXPECTED_EOF);
  LoopbackServer peer(serverContext);

  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(client, nullptr);
  SSL_CTX_set_min_proto_version(client, TLS1_2_VERSION);
  SSL_CTX_set_ciphersuites(client, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(peer.Port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  const bool kernelOffers = c.offload && TlsChannel::KernelOffersTls(fd);
  if (c.offload && !kernelOffers) {
    // Ends the server's connection before skipping, so that it can be joined.
    ::close(fd);
    SSL_CTX_free(client);
    peer.Finish();
    GTEST_SKIP() << "this kernel offers no TLS offload: a TCP socket cannot take the \"tls\" upper layer "
                    "(see /proc/sys/net/ipv4/tcp_available_ulp; `modprobe tls` adds it where it is a module)";
  }

  const std::string sent = Pattern(300000);
  const std::filesystem::path body = home_.Root() / "body";
  const std::string file = Pattern(250000).substr(1000);
  std::ofstream(body, std::ios::binary) << file;
  File bodyFile(::open(body.c_str(), O_RDONLY | O_CLOEXEC), body);
  ASSERT_TRUE(bodyFile.IsOpen());
  std::string expected = sent;
  {
    TlsChannel channel(fd, client, c.offload);
    ASSERT_TRUE(channel.Valid());
    ASSERT_TRUE(Drive(fd, [&] { return channel.Connect(); }));
    if (kernelOffers && c.kernelSeals) {
      EXPECT_TRUE(channel.KernelSends()) << "the kernel offers TLS but does not seal";
    }
    if (!c.offload) {
      EXPECT_FALSE(channel.KernelSends());
    }
    std::size_t offset = 0;
    for (std::size_t size : kSizes) {
      const std::size_t length = size == 0 ? sent.size() - offset : size;
      std::size_t done = 0;
      while (done < length) {
        std::size_t taken = 0;
        ASSERT_TRUE(Drive(fd, [&] { return channel.Write({sent.data() + offset + done, length - done}, taken); }));
        done += taken;
      }
      offset += length;
    }
    if (channel.KernelSends()) {
      // The file's body after what was written, at the same sizes, and
      // nothing more once the file ends.
      offset = 0;
      for (std::size_t size : kSizes) {
        const std::size_t length = size == 0 ? file.size() - offset : size;
        std::size_t done = 0;
        while (done < length) {
          std::size_t taken = 0;
          ASSERT_TRUE(Drive(fd, [&] {
            return channel.SendFile(bodyFile.Descriptor(), offset + done, length - done, taken);
          }));
          ASSERT_GT(taken, 0u);
          done += taken;
        }
        offset += length;
      }
      std::size_t beyond = 1;
      ASSERT_TRUE(Drive(fd, [&] { return channel.SendFile(bodyFile.Descriptor(), file.size(), 10, beyond); }));
      EXPECT_EQ(beyond, 0u);
      expected += file;
    }
    ASSERT_TRUE(Drive(fd, [&] { return channel.Flush(); }));
    SSL_shutdown(channel.Native());
    ASSERT_TRUE(Drive(fd, [&] { return channel.Flush(); }));
  }
  ::shutdown(fd, SHUT_WR);
  peer.Finish();
  ::close(fd);
  SSL_CTX_free(client);

  EXPECT_TRUE(peer.EndedCleanly()) << peer.Failure();
  EXPECT_EQ(peer.Received().size(), expected.size());
  EXPECT_TRUE(peer.Received() == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Suites, TlsChannelTest,
    ::testing::Values(Case{"Aes128Gathered", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", false, false},
                      Case{"Aes256Gathered", TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", false, false},
                      Case{"ChaChaGathered", TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256", false, false},
                      Case{"Tls12Gathered", TLS1_2_VERSION, "TLS_AES_128_GCM_SHA256", false, false},
                      Case{"Aes128Kernel", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", true, true},
                      Case{"Aes256Kernel", TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", true, true},
                      // The kernel may not seal ChaCha; the bytes must arrive either way.
                      Case{"ChaChaKernelOrGathered", TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256", true, false},
                      Case{"Tls12Kernel", TLS1_2_VERSION, "TLS_AES_128_GCM_SHA256", true, true}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace nivra::send
