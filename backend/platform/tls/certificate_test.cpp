/*
 * Runs the generator in a temporary home with a context that records events, then judges the
 * result from outside: by parsing the written file with OpenSSL, by comparing the recorded events
 * and by real TLS handshakes over loopback. CertificateTest supplies generation and read-back, and
 * HandshakeTest adds a server context made from a fresh certificate. Paths, event names and hashes
 * are spelled out or computed here instead of taken from the code under test, so a change on that
 * side shows as a failure.
 */
#include "backend/platform/tls/certificate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>

#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::tls {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::make_address;
using asio::ip::tcp;

const std::vector<std::string> kOrganisations = {"Nivra"};
constexpr std::string_view kCommonName = "Nivra Desktop";

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// SHA-256 over the DER encoding, computed here independently of the code
// under test.
std::string Sha256HexOfDer(X509* certificate) {
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate, &der);
  EXPECT_GT(length, 0);
  std::array<unsigned char, 32> digest{};
  SHA256(der, static_cast<std::size_t>(length), digest.data());
  OPENSSL_free(der);
  std::string hex;
  // Room for two digits and the NUL. The format pads with a zero, so byte 10 gives "0a"; without
  // the padding the text would come out shorter than 64 digits.
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// Lists entries as short name and value, "O=Nivra" for example, in stored order. Repeats are kept,
// so a test can compare the whole subject, order included.
std::vector<std::string> NameEntries(X509_NAME* name) {
  std::vector<std::string> entries;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    entries.push_back(std::string(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)))) + "=" +
                      std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                  static_cast<std::size_t>(ASN1_STRING_length(value))));
  }
  return entries;
}

// The subject alternative names as "IP:a.b.c.d" or "DNS:name", in order.
std::vector<std::string> AlternativeNames(X509* certificate) {
  std::vector<std::string> out;
  // Null when the extension is absent. The count of a null list is -1 and freeing null does
  // nothing, so the result is then simply empty.
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
      const unsigned char* b = ASN1_STRING_get0_data(name->d.iPAddress);
      out.push_back("IP:" + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
                    "." + std::to_string(b[3]));
    } else {
      // Whatever is not a four-byte address ends up here with its type number, an IPv6 address
      // too. An unexpected name therefore breaks the comparison instead of being passed over.
      out.push_back("other type " + std::to_string(name->type));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// Each test gets a new fixture object, and with it a new home and an empty event list, so files
// and events from one test do not reach the next.
class CertificateTest : public ::testing::Test {
 protected:
  fs::path CertificateDirectory() const { return home_.Home() / "Documents" / "NivraCerts"; }
  fs::path CertificatePath() const { return CertificateDirectory() / "nivra.crt"; }

  // Returns null both when the file cannot be opened and when it holds no readable certificate.
  // Callers assert on the result before using it.
  X509Ptr ReadCertificateFile() const {
    FILE* file = std::fopen(CertificatePath().c_str(), "r");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return nullptr;
    X509Ptr certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return certificate;
  }

  // Takes addresses as text for short test bodies; make_address throws on malformed text, which
  // would end the test.
  Result<TLSConfig> Generate(const std::vector<std::string>& ips,
                             const std::vector<std::string>& organisations = kOrganisations) {
    std::vector<asio::ip::address> addresses;
    for (const auto& ip : ips) addresses.push_back(make_address(ip));
    return GenerateTLSConfig(ctx_, kCommonName, organisations, addresses);
  }

  // Checks the name of every event on the way, so comparing the returned list with the expected
  // hashes also shows that nothing else was emitted.
  std::vector<std::string> AnnouncedHashes() const {
    std::vector<std::string> hashes;
    for (const auto& event : ctx_.Events()) {
      EXPECT_EQ(event.name, "certificate-hash");
      hashes.push_back(event.payload.get<std::string>());
    }
    return hashes;
  }

  testsupport::TempHome home_;
  testsupport::RecordingContext ctx_;
};

TEST_F(CertificateTest, CertificateHasEveryFieldOfTheServerCertificate) {
  // These two readings bracket the generation, so the start of validity must lie between them,
  // both ends included.
  const std::time_t before = std::time(nullptr);
  auto config = Generate({"192.168.1.20", "10.0.0.3", "127.0.0.1"});
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(config) << config.error().Text();

  X509Ptr cert = ReadCertificateFile();
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  EXPECT_EQ(NameEntries(X509_get_subject_name(cert.get())),
            (std::vector<std::string>{"O=Nivra", "CN=Nivra Desktop"}));
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(cert.get())), 0);

  // The conversion allocates a new number, which is freed below.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  // An upper bound, not an exact size: a random serial that starts with zero bits is shorter than
  // 128.
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);

  const ASN1_TIME* notBefore = X509_get0_notBefore(cert.get());
  const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
  // X509_cmp_time never reports equality: a time equal to the reference counts as earlier and
  // gives -1. With a start of 1000 and before also 1000, comparing against 1000 would give -1, so
  // the lower bound is moved to 999. The upper bound needs no shift, for equal already gives the
  // wanted -1.
  std::time_t justBefore = before - 1;
  std::time_t justAfter = after;
  EXPECT_EQ(X509_cmp_time(notBefore, &justBefore), 1);
  EXPECT_EQ(X509_cmp_time(notBefore, &justAfter), -1);
  // Values a correct answer cannot have, so a result left unset would not pass for one.
  int days = -1, seconds = -1;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, notBefore, notAfter), 1);
  EXPECT_EQ(days, 365);
  EXPECT_EQ(seconds, 0);

  // Compared for equality, so an extra usage bit fails the test just as a missing one does.
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<std::uint32_t>(XKU_SSL_SERVER));
  auto* constraints =
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert.get(), NID_basic_constraints, nullptr, nullptr));
  // Asserted separately because a certificate without this extension would also count as no CA in
  // the checks below.
  ASSERT_NE(constraints, nullptr) << "basic constraints must be present";
  EXPECT_FALSE(constraints->ca);
  EXPECT_EQ(constraints->pathlen, nullptr);
  BASIC_CONSTRAINTS_free(constraints);
  EXPECT_EQ(X509_check_ca(cert.get()), 0);
  EXPECT_EQ(X509_check_purpose(cert.get(), X509_PURPOSE_SSL_SERVER, 0), 1);
  EXPECT_EQ(X509_get_ext_count(cert.get()), 4);  // nothing beyond the four above

  EXPECT_EQ(AlternativeNames(cert.get()),
            (std::vector<std::string>{"IP:192.168.1.20", "IP:10.0.0.3", "IP:127.0.0.1"}));
  // Asks OpenSSL's own address matching, the kind a client uses, and not only the decoded list
  // above.
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "10.0.0.3", 0), 1);

  // Borrowed from the certificate, so it is not freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(cert.get(), key), 1) << "signed by its own key";

  // Hashed from the file's certificate; the settings and the single event must both carry this
  // value, which ties together what is stored, returned and announced.
  const std::string fingerprint = Sha256HexOfDer(cert.get());
  EXPECT_EQ(config->Fingerprint(), fingerprint);
  EXPECT_EQ(AnnouncedHashes(), std::vector<std::string>{fingerprint});
  // Byte for byte the same, since the settings hold the certificate that was parsed from this
  // file.
  EXPECT_EQ(config->CertificatePEM(), testsupport::ReadFileText(CertificatePath()));
}

TEST_F(CertificateTest, WithoutAddressesThereIsNoAlternativeNameExtension) {
  auto config = Generate({});
  ASSERT_TRUE(config) << config.error().Text();
  X509Ptr cert = ReadCertificateFile();
  ASSERT_TRUE(cert);
  // A search that starts at -1 covers all extensions, and a result of -1 means none was found.
  EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1), -1);
  // Key usage, extended key usage and basic constraints remain.
  EXPECT_EQ(X509_get_ext_count(cert.get()), 3);
}

TEST_F(CertificateTest, EveryGenerationMakesANewCertificateAndOverwritesTheFile) {
  auto first = Generate({"192.168.1.20"});
  ASSERT_TRUE(first);
  // Kept now because the second generation replaces the file.
  const std::string firstPem = testsupport::ReadFileText(CertificatePath());
  auto second = Generate({"192.168.1.21"}, {"Nivra", "Lab"});
  ASSERT_TRUE(second);

  EXPECT_NE(first->Fingerprint(), second->Fingerprint());
  X509Ptr cert = ReadCertificateFile();
  ASSERT_TRUE(cert);
  EXPECT_NE(testsupport::ReadFileText(CertificatePath()), firstPem);
  EXPECT_EQ(Sha256HexOfDer(cert.get()), second->Fingerprint());
  EXPECT_EQ(NameEntries(X509_get_subject_name(cert.get())),
            (std::vector<std::string>{"O=Nivra", "O=Lab", "CN=Nivra Desktop"}));
  EXPECT_EQ(AnnouncedHashes(), (std::vector<std::string>{first->Fingerprint(), second->Fingerprint()}));
  // The first settings still hold their own certificate after its file is gone, so the serials can
  // be compared.
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), X509_get0_serialNumber(first->Certificate())), 0);

  // Owner-only, and the private key is nowhere on disk.
  EXPECT_EQ(testsupport::PermissionBits(CertificateDirectory()), 0700u);
  EXPECT_EQ(testsupport::PermissionBits(CertificatePath()), 0600u);
  // Listing the whole directory would also reveal a key file or a temporary file left over from
  // the replacement.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(CertificateDirectory())) {
    files.push_back(entry.path().filename());
  }
  EXPECT_EQ(files, std::vector<std::string>{"nivra.crt"});
}

TEST_F(CertificateTest, ALinkPlantedAtTheCertificatePathIsReplacedNotFollowed) {
  // Stands for a user's file that writing through the link would destroy; its text must be
  // unchanged afterwards.
  const fs::path outside = home_.Home() / ".bashrc";
  testsupport::WriteFileText(outside, "export PATH=$HOME/bin:$PATH\n");
  fs::create_directories(CertificateDirectory());
  fs::create_symlink(outside, CertificatePath());

  auto config = Generate({"127.0.0.1"});
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(testsupport::ReadFileText(outside), "export PATH=$HOME/bin:$PATH\n");
  // symlink_status looks at the entry itself. Following it would report a regular file even if the
  // link were still there.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(CertificatePath())));
  X509Ptr cert = ReadCertificateFile();
  ASSERT_TRUE(cert);
  EXPECT_EQ(Sha256HexOfDer(cert.get()), config->Fingerprint());
  EXPECT_EQ(testsupport::PermissionBits(CertificatePath()), 0600u);
}

// Uses no fixture, because each case needs a home and an event list of its own within one test.
TEST(CertificateFailureTest, FailureReportsOneErrorAndAnnouncesNothing) {
  struct Case {
    const char* name;
    // Prepares the obstacle before generation; it receives the certificate directory, which does
    // not exist yet.
    std::function<void(const fs::path& certificateDirectory)> arrange;
  };
  // The first case puts a directory where the file should go, so the replacement fails. The second
  // makes "Documents" a regular file, so no directory can be created beneath it. They stop
  // generation at two different steps, yet the caller must see the same error.
  const Case cases[] = {
      {"certificate file cannot be created",
       [](const fs::path& dir) { fs::create_directories(dir / "nivra.crt"); }},
      {"certificate directory cannot be created",
       [](const fs::path& dir) { testsupport::WriteFileText(dir.parent_path(), "a file, not a folder"); }},
  };
  for (const auto& c : cases) {
    testsupport::TempHome home;
    testsupport::RecordingContext ctx;
    c.arrange(home.Home() / "Documents" / "NivraCerts");
    auto config = GenerateTLSConfig(ctx, kCommonName, kOrganisations, {make_address("192.168.1.20")});
    ASSERT_FALSE(config) << c.name;
    EXPECT_EQ(config.error(), ErrGenerateTLSConfig) << c.name;
    EXPECT_EQ(config.error().Text(), "failed to generate tls config") << c.name;
    EXPECT_TRUE(ctx.Events().empty()) << c.name;
  }
}

TEST(CertificateDirectoryTest, LiesUnderTheHomeDocumentsOrInCertsWithoutAHome) {
  // This form only joins paths, so the home named here need not exist.
  EXPECT_EQ(GetCertificateDirectory(fs::path("/home/ada")), fs::path("/home/ada/Documents/NivraCerts"));
  EXPECT_EQ(GetCertificateDirectory(std::nullopt), fs::path("certs"));
  testsupport::TempHome home;
  // The form without an argument must find the temporary home, which also shows that the other
  // tests write there and not into a real home.
  EXPECT_EQ(GetCertificateDirectory(), home.Home() / "Documents" / "NivraCerts");
}

// One TLS handshake over loopback between the two contexts.
struct Handshake {
  boost::system::error_code client;
  boost::system::error_code server;
  // This and the fields below are filled only after the client's handshake succeeds; otherwise the
  // texts stay empty and the version 0.
  std::string peerFingerprint;
  int version = 0;
  std::string cipher;
};

// Both ends run in one thread on one io_context. Each side's handshake starts from the handler of
// its own accept or connect, so neither begins on an unconnected socket, and the handlers write
// into result before it is returned.
Handshake Shake(asio::ssl::context& serverContext, asio::ssl::context& clientContext) {
  asio::io_context io;
  // Port 0 lets the system choose a free one, so parallel test runs do not collide; the client
  // asks the acceptor for it.
  tcp::acceptor acceptor(io, tcp::endpoint(make_address("127.0.0.1"), 0));
  asio::ssl::stream<tcp::socket> server(io, serverContext);
  asio::ssl::stream<tcp::socket> client(io, clientContext);
  Handshake result;
  acceptor.async_accept(server.next_layer(), [&](boost::system::error_code ec) {
    if (ec) {
      result.server = ec;
      return;
    }
    server.async_handshake(asio::ssl::stream_base::server, [&](boost::system::error_code hec) {
      result.server = hec;
      // Closing the socket ends the other side's wait as well, so a refused handshake finishes at
      // once and does not use up the time limit.
      if (hec) server.next_layer().close();
    });
  });
  client.next_layer().async_connect(acceptor.local_endpoint(), [&](boost::system::error_code ec) {
    if (ec) {
      result.client = ec;
      return;
    }
    client.async_handshake(asio::ssl::stream_base::client, [&](boost::system::error_code hec) {
      result.client = hec;
      if (hec) {
        client.next_layer().close();
        return;
      }
      // This call adds a reference, which the smart pointer gives back.
      X509Ptr peer(SSL_get1_peer_certificate(client.native_handle()));
      if (peer) result.peerFingerprint = Sha256HexOfDer(peer.get());
      result.version = SSL_version(client.native_handle());
      result.cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(client.native_handle()));
    });
  });
  // Returns as soon as no handler is pending; the minute is only a ceiling for a handshake that
  // hangs.
  io.run_for(std::chrono::seconds(60));
  return result;
}

class HandshakeTest : public CertificateTest {
 protected:
  void SetUp() override {
    auto config = Generate({"192.168.1.20", "127.0.0.1"});
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use config_ and
    // server_ unchecked.
    ASSERT_TRUE(config) << config.error().Text();
    config_ = std::move(*config);
    auto server = config_->NewServerContext();
    ASSERT_TRUE(server) << server.error().Text();
    server_ = *server;
  }

  // Optional because TLSConfig has no default constructor and exists only once SetUp has generated
  // it.
  std::optional<TLSConfig> config_;
  std::shared_ptr<asio::ssl::context> server_;
};

TEST_F(HandshakeTest, ClientSeesTheAnnouncedFingerprint) {
  asio::ssl::context client(asio::ssl::context::tls_client);
  // A self-signed certificate would fail ordinary verification. This client accepts it, and the
  // fingerprint comparison below identifies the server instead, as a user comparing hashes would.
  client.set_verify_mode(asio::ssl::verify_none);
  Handshake shake = Shake(*server_, client);
  // Fatal, since the fields compared below mean nothing without a finished handshake.
  ASSERT_FALSE(shake.client) << shake.client.message();
  EXPECT_FALSE(shake.server) << shake.server.message();
  EXPECT_EQ(shake.peerFingerprint, AnnouncedHashes().at(0));
  EXPECT_EQ(shake.peerFingerprint, config_->Fingerprint());
  EXPECT_GE(shake.version, TLS1_2_VERSION);
}

TEST_F(HandshakeTest, StrictClientTrustingTheFileAcceptsItForItsAddressesOnly) {
  // A client that trusts exactly "nivra.crt" and checks the address it dialled.
  const std::string pem = testsupport::ReadFileText(CertificatePath());
  for (const auto& [expectedIp, accepted] :
       std::vector<std::pair<std::string, bool>>{{"127.0.0.1", true}, {"127.0.0.2", false}}) {
    asio::ssl::context client(asio::ssl::context::tls_client);
    client.set_verify_mode(asio::ssl::verify_peer);
    client.add_certificate_authority(asio::buffer(pem));
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(client.native_handle());
    // Lets a certificate in the trust store end the chain itself, so the server's certificate can
    // be the anchor although it is no CA.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    ASSERT_EQ(X509_VERIFY_PARAM_set1_ip_asc(param, expectedIp.c_str()), 1);
    Handshake shake = Shake(*server_, client);
    // An error code counts as true when it holds an error, so its negation reads as "the client
    // accepted".
    EXPECT_EQ(!shake.client, accepted) << expectedIp << ": " << shake.client.message();
  }
}

TEST_F(HandshakeTest, ProtocolsBelowTls12AreRefused) {
  // The security level is lowered on both sides, and the server's TLS 1.2
  // suites widened to OpenSSL's defaults, so that only the context's minimum
  // version stands between a TLS 1.1 client and the server.
  SSL_CTX_set_security_level(server_->native_handle(), 0);
  // Every test has its own server_, so loosening this one does not affect the others.
  ASSERT_EQ(SSL_CTX_set_cipher_list(server_->native_handle(), "DEFAULT"), 1);
  struct Case {
    const char* name;
    int clientMax;
    bool accepted;
  };
  const Case cases[] = {
      {"TLS 1.0", TLS1_VERSION, false},
      {"TLS 1.1", TLS1_1_VERSION, false},
      {"TLS 1.2", TLS1_2_VERSION, true},
      {"TLS 1.3", TLS1_3_VERSION, true},
  };
  // All these clients start at TLS 1.0 and differ only in their highest version, so a refusal can
  // be put down to that limit.
  auto clientFor = [](int maxVersion) {
    auto client = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_security_level(client->native_handle(), 0);
    SSL_CTX_set_min_proto_version(client->native_handle(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(client->native_handle(), maxVersion);
    return client;
  };
  for (const auto& c : cases) {
    auto client = clientFor(c.clientMax);
    Handshake shake = Shake(*server_, *client);
    EXPECT_EQ(!shake.client, c.accepted) << c.name << ": " << shake.client.message();
    if (c.accepted) {
      // Both sides settle on the highest version they share, which is the client's maximum here.
      EXPECT_EQ(shake.version, c.clientMax) << c.name;
    }
  }

  // Control: the same TLS 1.1 client gets through once the server allows it,
  // so the refusal above is the minimum version's doing.
  SSL_CTX_set_min_proto_version(server_->native_handle(), TLS1_1_VERSION);
  auto client = clientFor(TLS1_1_VERSION);
  Handshake shake = Shake(*server_, *client);
  EXPECT_FALSE(shake.client) << shake.client.message();
  EXPECT_EQ(shake.version, TLS1_1_VERSION);
}

TEST_F(HandshakeTest, Tls12OffersOnlyEcdheWithAeadAndTls13KeepsItsSuites) {
  struct Case {
    const char* offered;  // the client's only suite
    int version;
    bool accepted;
  };
  // The first five rows each lack something the server demands, the next three are its whole TLS
  // 1.2 list, and the last three are TLS 1.3 suites, which that list does not govern.
  const Case cases[] = {
      {"AES128-GCM-SHA256", TLS1_2_VERSION, false},             // static RSA
      {"AES256-SHA", TLS1_2_VERSION, false},                    // static RSA, CBC, SHA-1
      {"ECDHE-RSA-AES128-SHA", TLS1_2_VERSION, false},          // CBC, SHA-1
      {"ECDHE-RSA-AES256-SHA384", TLS1_2_VERSION, false},       // CBC
      {"DHE-RSA-AES128-GCM-SHA256", TLS1_2_VERSION, false},     // finite-field DH
      {"ECDHE-RSA-AES128-GCM-SHA256", TLS1_2_VERSION, true},
      {"ECDHE-RSA-AES256-GCM-SHA384", TLS1_2_VERSION, true},
      {"ECDHE-RSA-CHACHA20-POLY1305", TLS1_2_VERSION, true},
      {"TLS_AES_128_GCM_SHA256", TLS1_3_VERSION, true},
      {"TLS_AES_256_GCM_SHA384", TLS1_3_VERSION, true},
      {"TLS_CHACHA20_POLY1305_SHA256", TLS1_3_VERSION, true},
  };
  for (const Case& c : cases) {
    // A client that would take anything it offers, at any security level.
    asio::ssl::context client(asio::ssl::context::tls_client);
    SSL_CTX* native = client.native_handle();
    SSL_CTX_set_security_level(native, 0);
    // Minimum and maximum are the same, so the version is fixed. Otherwise a row with a refused
    // TLS 1.2 suite could still connect through the client's default TLS 1.3 suites and look
    // accepted.
    SSL_CTX_set_min_proto_version(native, c.version);
    SSL_CTX_set_max_proto_version(native, c.version);
    // TLS 1.3 suites have a setter of their own, and the older one does not know their names.
    const bool offered = c.version == TLS1_3_VERSION ? SSL_CTX_set_ciphersuites(native, c.offered) == 1
                                                     : SSL_CTX_set_cipher_list(native, c.offered) == 1;
    // A system's OpenSSL may be built or configured without some suites
    // (finite-field DH, say): one it cannot even offer is refused already.
    // A suite the server must take has to be there.
    if (!offered) {
      // The failed setter left an entry in this thread's error queue, which the next round's
      // handshake could take for its own failure.
      ERR_clear_error();
      ASSERT_FALSE(c.accepted) << c.offered << " is missing from this OpenSSL";
      continue;
    }
    Handshake shake = Shake(*server_, client);
    EXPECT_EQ(!shake.client, c.accepted) << c.offered << ": " << shake.client.message();
    if (c.accepted) {
      // The client offered one suite, so the negotiated name must be exactly that one.
      EXPECT_EQ(shake.cipher, c.offered);
      EXPECT_EQ(shake.version, c.version) << c.offered;
    }
  }
}

}  // namespace
}  // namespace nivra::tls
