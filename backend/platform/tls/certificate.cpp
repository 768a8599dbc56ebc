/*
 * Builds a self-signed server certificate in memory, publishes it as a PEM file and turns
 * certificate and key into TLS server contexts. GenerateTLSConfig drives one straight line: make a
 * key, fill an unsigned certificate, sign it, replace the file, read that file back and match it
 * to the key, then hash the result and announce it. Signing comes after every field is set,
 * because the signature covers them. The key goes to signing, the read-back check and the
 * contexts, not to the code that writes the file. Helpers return detailed causes, which
 * GenerateTLSConfig and NewServerContext log before giving callers one general error.
 */
#include "backend/platform/tls/certificate.h"

#include <fcntl.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <ctime>

#include "backend/base/devlog/log.h"
#include "backend/base/file.h"
#include "backend/base/hex.h"
#include "backend/base/replace_file.h"
#include "backend/base/scope_guard.h"
#include "backend/platform/basedir/basedir.h"
#include "backend/platform/fs/directories.h"
#include "backend/platform/random/random.h"

namespace nivra::tls {
namespace {

constexpr devlog::Logger log{"tls"};

// Each kind names the step that broke. During generation it is wrapped around the cause for the
// log, and the caller gets ErrGenerateTLSConfig instead.
const Error ErrPrivateKey{"failed to generate private key"};
const Error ErrTemplate{"error during certificate template"};
const Error ErrSign{"failed to create certificate"};
const Error ErrCertificateDirectory{"failed to create certificate directory"};
const Error ErrCertificateFile{"failed to create certificate file"};
const Error ErrLoadCertificate{"failed to load certificate"};

constexpr int kKeyBits = 2048;
// TLS 1.2 with forward secrecy and authenticated encryption only: ECDHE key
// exchange signed by the certificate's RSA key, with AES-GCM or
// ChaCha20-Poly1305. Static-RSA exchange and the CBC suites are left out.
// TLS 1.3 has suites of its own, all of that kind, and keeps OpenSSL's.
constexpr const char* kTls12Ciphers =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";
constexpr std::size_t kSerialBytes = 16;  // serial numbers in [0, 2^128)
// A fixed count of hours, not a calendar year: 8760 hours, or 31,536,000 seconds, also across a
// leap day.
constexpr std::chrono::hours kValidity{365 * 24};

// The free function is a template argument, so the deleter holds no state and the pointer types
// below can be built from a raw pointer alone. unique_ptr does not call it for null, so a failed
// OpenSSL allocation needs no special case.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING_free>>;
using ConstraintsPtr = std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS_free>>;
using UsagePtr = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;

// The cause as OpenSSL tells it, for the log. Empties the thread's error
// queue, which the TLS engine would otherwise read as a failure of its own.
Error OpenSSLError(const Error& kind) {
  std::string detail;
  // Takes the oldest entry first and stops at 0, which means the queue is empty. Two queued
  // failures come out as "first; second".
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    if (!detail.empty()) detail += "; ";
    detail += text.data();
  }
  ERR_clear_error();
  // Some calls fail without queueing anything; the bare kind is returned then, not a wrap around
  // empty text.
  return detail.empty() ? kind : Error::Wrap(kind, Error(detail));
}

// Holds the certificate as parsed back from the file, not the object that was signed, together
// with the key that never left memory.
struct GeneratedCertificate {
  X509Ptr certificate;
  KeyPtr key;
};

// No stored key is ever looked for, so each generation ends with a new key and old certificates
// cannot be continued.
Result<KeyPtr> generatePrivateKey() {
  KeyPtr key(EVP_RSA_gen(kKeyBits));
  if (!key) return Fail(OpenSSLError(ErrPrivateKey));
  return key;
}

Status setSerialNumber(X509* certificate) {
  std::array<std::uint8_t, kSerialBytes> bytes{};
  // This failure comes from the random source, not from OpenSSL, so its own error is wrapped and
  // the OpenSSL queue is not consulted.
  if (auto drawn = platform::FillRandom(bytes); !drawn) return Fail(Error::Wrap(ErrTemplate, drawn.error()));
  // The bytes are read as one unsigned big-endian number, so the serial cannot be negative.
  // Leading zero bytes only make it shorter: fourteen zeros followed by 01 02 give 258.
  BignumPtr serial(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!serial || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) == nullptr) {
    return Fail(OpenSSLError(ErrTemplate));
  }
  return Ok();
}

Status setSubject(X509* certificate, std::string_view commonName, const std::vector<std::string>& organisations) {
  // This points into the certificate, which keeps ownership: entries added through it land in the
  // subject directly, and it must not be freed.
  X509_NAME* name = X509_get_subject_name(certificate);
  auto add = [&](int nid, std::string_view value) {
    // The length is passed because a string_view need not end in a NUL. Position -1 with set 0
    // appends each value as a separate entry, so repeated organisations stay apart and in order.
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
  };
  for (const auto& organisation : organisations) {
    if (!add(NID_organizationName, organisation)) return Fail(OpenSSLError(ErrTemplate));
  }
  if (!add(NID_commonName, commonName)) return Fail(OpenSSLError(ErrTemplate));
  // Issuer equal to subject is what makes the certificate self-issued. The name is copied, so this
  // has to follow the last added entry or the two would differ.
  if (X509_set_issuer_name(certificate, name) != 1) return Fail(OpenSSLError(ErrTemplate));
  return Ok();
}

Status setValidity(X509* certificate) {
  // The clock is read once for both ends, so the span is exact even if a second passes between the
  // two calls. A start at 1,700,000,000 ends at 1,731,536,000.
  const std::time_t notBefore = std::time(nullptr);
  const std::time_t notAfter = notBefore + std::chrono::duration_cast<std::chrono::seconds>(kValidity).count();
  if (ASN1_TIME_set(X509_getm_notBefore(certificate), notBefore) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(certificate), notAfter) == nullptr) {
    return Fail(OpenSSLError(ErrTemplate));
  }
  return Ok();
}

// Adds three fixed extensions, and a fourth with the addresses when there are some. Each value is
// built as an OpenSSL structure and encoded into the certificate, so the local pointers still own
// and free their structures afterwards.
Status addExtensions(X509* certificate, const std::vector<boost::asio::ip::address>& ips) {
  BitStringPtr keyUsage(ASN1_BIT_STRING_new());
  ConstraintsPtr constraints(BASIC_CONSTRAINTS_new());
  UsagePtr extendedUsage(sk_ASN1_OBJECT_new_null());
  // The null checks come first and short-circuit, so no bit is set and nothing is pushed on a
  // failed allocation. Bits count from the top of the first byte: 0 and 2 together give 0xA0.
  if (!keyUsage || !constraints || !extendedUsage ||
      ASN1_BIT_STRING_set_bit(keyUsage.get(), 0, 1) != 1 ||  // digitalSignature
      ASN1_BIT_STRING_set_bit(keyUsage.get(), 2, 1) != 1 ||  // keyEncipherment
      sk_ASN1_OBJECT_push(extendedUsage.get(), OBJ_nid2obj(NID_server_auth)) <= 0) {
    return Fail(OpenSSLError(ErrTemplate));
  }
  constraints->ca = 0;  // and no path length

  // The number after each value is the critical flag: key usage and basic constraints are
  // critical, so a client that does not understand them must reject the certificate, while
  // extended key usage is not.
  if (X509_add1_ext_i2d(certificate, NID_key_usage, keyUsage.get(), 1, X509V3_ADD_REPLACE) != 1 ||
      X509_add1_ext_i2d(certificate, NID_ext_key_usage, extendedUsage.get(), 0, X509V3_ADD_REPLACE) != 1 ||
      X509_add1_ext_i2d(certificate, NID_basic_constraints, constraints.get(), 1, X509V3_ADD_REPLACE) != 1) {
    return Fail(OpenSSLError(ErrTemplate));
  }
  // No addresses, no extension: a name extension with no names is invalid.
  if (ips.empty()) return Ok();

  NamesPtr names(GENERAL_NAMES_new());
  if (!names) return Fail(OpenSSLError(ErrTemplate));
  for (const auto& ip : ips) {
    std::array<unsigned char, 16> storage{};
    std::size_t length = 0;
    if (ip.is_v4()) {
      auto bytes = ip.to_v4().to_bytes();
      std::copy(bytes.begin(), bytes.end(), storage.begin());
      length = bytes.size();
    } else {
      auto bytes = ip.to_v6().to_bytes();
      std::copy(bytes.begin(), bytes.end(), storage.begin());
      length = bytes.size();
    }
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    GENERAL_NAME* name = GENERAL_NAME_new();
    // Until the hand-over below, both objects belong to this function, so each is freed here. The
    // free functions accept null, which covers the case where just one allocation failed.
    if (octets == nullptr || name == nullptr ||
        ASN1_OCTET_STRING_set(octets, storage.data(), static_cast<int>(length)) != 1) {
      ASN1_OCTET_STRING_free(octets);
      GENERAL_NAME_free(name);
      return Fail(OpenSSLError(ErrTemplate));
    }
    // The name now owns the octets. From here on freeing the name frees both, and freeing the
    // octets as well would be a double free.
    GENERAL_NAME_set0_value(name, GEN_IPADD, octets);
    // A successful push passes the name on to the list; after a failed one it is still ours to
    // free.
    if (sk_GENERAL_NAME_push(names.get(), name) <= 0) {
      GENERAL_NAME_free(name);
      return Fail(OpenSSLError(ErrTemplate));
    }
  }
  if (X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_REPLACE) != 1) {
    return Fail(OpenSSLError(ErrTemplate));
  }
  return Ok();
}

// Returns a certificate without public key or signature, so it is of no use until
// createSignedCertificate has run. The setters touch separate fields and may run in any order;
// version 3 is needed because older versions have no extensions.
Result<X509Ptr> createCertificateTemplate(std::string_view commonName, const std::vector<std::string>& organisations,
                                          const std::vector<boost::asio::ip::address>& ips) {
  X509Ptr certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
    return Fail(OpenSSLError(ErrTemplate));
  }
  if (auto set = setSerialNumber(certificate.get()); !set) return Fail(set.error());
  if (auto set = setSubject(certificate.get(), commonName, organisations); !set) return Fail(set.error());
  if (auto set = setValidity(certificate.get()); !set) return Fail(set.error());
  if (auto set = addExtensions(certificate.get(), ips); !set) return Fail(set.error());
  return certificate;
}

Status createSignedCertificate(X509* certificate, EVP_PKEY* key) {
  // The public key is part of the signed data, so it goes in first. X509_sign returns the
  // signature's length, 256 for a 2048-bit RSA key, hence the test against zero and not for 1.
  if (X509_set_pubkey(certificate, key) != 1 || X509_sign(certificate, key, EVP_sha256()) <= 0) {
    return Fail(OpenSSLError(ErrSign));
  }
  return Ok();
}

Result<std::string> EncodePEM(const X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), const_cast<X509*>(certificate)) != 1) {
    return Fail(OpenSSLError(ErrCertificateFile));
  }
  char* data = nullptr;
  // The data belongs to the BIO and has no terminating NUL, so it is copied by size before the BIO
  // is freed on return.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The certificate directory lies in the user's documents, where anything may
// have been left at the file's name: the file is replaced, never written
// through.
Status writeCertificateFile(const std::filesystem::path& path, const X509* certificate) {
  // Encoded before the path is touched, so a failure here leaves an earlier file as it was.
  auto pem = EncodePEM(certificate);
  if (!pem) return Fail(pem.error());
  if (auto replaced = ReplaceFile(path, AsBytes(*pem)); !replaced) {
    return Fail(Error::Wrap(ErrCertificateFile, replaced.error()));
  }
  return Ok();
}

Result<std::filesystem::path> setupCertificateFiles(const X509* certificate) {
  const auto directory = GetCertificateDirectory();
  if (auto made = platform::MakeDirectories(directory, 0700); !made) {
    return Fail(Error::Wrap(ErrCertificateDirectory, made.error()));
  }
  const auto certPath = directory / kCertificateFileName;
  if (auto written = writeCertificateFile(certPath, certificate); !written) return Fail(written.error());
  return certPath;
}

// What the user can inspect is what the server presents: the certificate is
// read back from the file and must belong to the key in memory.
Result<X509Ptr> loadCertificate(const std::filesystem::path& certPath, EVP_PKEY* key) {
  // With O_NOFOLLOW the open fails if the last part of the path has become a symbolic link since
  // it was written.
  auto file = File::Open(certPath, O_RDONLY | O_NOFOLLOW);
  if (!file) return Fail(Error::Wrap(ErrLoadCertificate, file.error()));
  std::string pem;
  std::array<std::uint8_t, 4096> chunk{};
  while (true) {
    // A read may give less than a full chunk, so the loop goes on until one returns zero bytes.
    auto got = file->ReadSome(chunk);
    if (!got) return Fail(Error::Wrap(ErrLoadCertificate, got.error()));
    if (*got == 0) break;
    pem.append(reinterpret_cast<const char*>(chunk.data()), *got);
  }
  // The BIO takes its length as an int, and a negative one makes it look for a NUL instead.
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) return Fail(ErrLoadCertificate);
  // The BIO reads straight from pem without copying, so pem has to outlive it and stay unchanged.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // Well-formed PEM is not enough: a certificate for another key, such as one that a second start
  // wrote in between, is refused here.
  if (!certificate || X509_check_private_key(certificate.get(), key) != 1) {
    return Fail(OpenSSLError(ErrLoadCertificate));
  }
  return certificate;
}

Result<GeneratedCertificate> generateCertificate(std::string_view commonName,
                                                 const std::vector<std::string>& organisations,
                                                 const std::vector<boost::asio::ip::address>& ips) {
  auto key = generatePrivateKey();
  if (!key) return Fail(key.error());
  auto certificate = createCertificateTemplate(commonName, organisations, ips);
  if (!certificate) return Fail(certificate.error());
  if (auto signed_ = createSignedCertificate(certificate->get(), key->get()); !signed_) return Fail(signed_.error());
  auto certPath = setupCertificateFiles(certificate->get());
  if (!certPath) return Fail(certPath.error());
  auto loaded = loadCertificate(*certPath, key->get());
  if (!loaded) return Fail(loaded.error());
  // The signed object is dropped and the one read back is passed on, so fingerprint and contexts
  // rest on what the file holds.
  return GeneratedCertificate{std::move(*loaded), std::move(*key)};
}

}  // namespace

std::filesystem::path GetCertificateDirectory(const std::optional<std::filesystem::path>& home) {
  if (!home) return "certs";
  return *home / "Documents" / "NivraCerts";
}

std::filesystem::path GetCertificateDirectory() { return GetCertificateDirectory(platform::HomeDir()); }

Result<std::string> CertificateFingerprint(const X509* certificate) {
  static const Error ErrFingerprint{"failed to compute certificate fingerprint"};
  // Starting from null makes i2d_X509 allocate the buffer itself; the guard below frees it on both
  // remaining exits.
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate, &der);
  if (length <= 0) return Fail(OpenSSLError(ErrFingerprint));
  ScopeGuard release([&] { OPENSSL_free(der); });
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestLength = 0;
  if (EVP_Digest(der, static_cast<std::size_t>(length), digest.data(), &digestLength, EVP_sha256(), nullptr) != 1) {
    return Fail(OpenSSLError(ErrFingerprint));
  }
  // The buffer has room for the largest digest; only the 32 bytes SHA-256 wrote are encoded,
  // giving 64 digits.
  return HexLower(ByteView(digest.data(), digestLength));
}

// Stores the three as given. Nothing checks that key and fingerprint belong to the certificate, so
// the caller has to pass a matching set.
TLSConfig::TLSConfig(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key, std::string fingerprint)
    : certificate_(std::move(certificate)), key_(std::move(key)), fingerprint_(std::move(fingerprint)) {}

std::string TLSConfig::CertificatePEM() const {
  auto pem = EncodePEM(certificate_.get());
  // An encoding failure shows only as an empty string; its cause is not logged.
  return pem ? std::move(*pem) : std::string();
}

Result<std::shared_ptr<boost::asio::ssl::context>> TLSConfig::NewServerContext() const {
  std::shared_ptr<boost::asio::ssl::context> context;
  // Asio reports a failed context by throwing; this turns it into the Result that callers expect.
  try {
    context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  } catch (const boost::system::system_error& failure) {
    log.Error("failed to create tls context: %v", std::string_view(failure.what()));
    ERR_clear_error();
    return Fail(ErrServerContext);
  }
  SSL_CTX* native = context->native_handle();
  // The cipher list governs TLS 1.2 and below, so TLS 1.3 suites stay untouched. The certificate
  // is set before the key so that the pair can be checked. The context takes its own references to
  // both and may outlive this object.
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1 ||
      SSL_CTX_use_certificate(native, certificate_.get()) != 1 ||
      SSL_CTX_use_PrivateKey(native, key_.get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
    log.Error("failed to create tls context: %v", OpenSSLError(ErrServerContext));
    return Fail(ErrServerContext);
  }
  SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  return context;
}

Result<TLSConfig> GenerateTLSConfig(platform::AppContext& ctx, std::string_view commonName,
                                    const std::vector<std::string>& organisations,
                                    const std::vector<boost::asio::ip::address>& ips) {
  auto generated = generateCertificate(commonName, organisations, ips);
  if (!generated) {
    log.Error("failed to generate tls config: %v", generated.error());
    return Fail(ErrGenerateTLSConfig);
  }
  auto fingerprint = CertificateFingerprint(generated->certificate.get());
  if (!fingerprint) {
    log.Error("failed to generate tls config: %v", fingerprint.error());
    return Fail(ErrGenerateTLSConfig);
  }
  // Reached only when file, certificate and fingerprint are all in place, so a listener never
  // hears of a certificate that failed. The string is moved away only afterwards.
  ctx.EmitEvent(kCertificateHashEvent, *fingerprint);
  return TLSConfig(std::shared_ptr<X509>(generated->certificate.release(), X509_free),
                   std::shared_ptr<EVP_PKEY>(generated->key.release(), EVP_PKEY_free), std::move(*fingerprint));
}

}  // namespace nivra::tls
