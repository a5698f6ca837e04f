/*
 * Follows client TLS from files on disk to a finished handshake: loading a client identity,
 * building a configuration from it, and connecting with that configuration to a local openssl
 * server. The tests take their keys and certificates from one shared PKI folder and add files of
 * their own under separate names. tls_client_config keeps what it has built and hands it out again
 * for equal settings, so a test that needs a fresh build must use settings that no other test
 * uses. exchange() makes one connection and reports the outcome as plain values.
 */
#include "core/engine/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/client_identity.hpp"
#include "core/engine/tls_native.hpp"
#include "core/engine/trust_roots.hpp"
#include "tests/core/test_pki.hpp"

namespace halvero {
namespace {

using test::connect_loopback;
using test::kPassphrase;
using test::OpensslServer;
using test::pki;

// Stops a test with openssl's log when the keys and certificates could not be made. Several suites
// below are only aliases of this class: TEST_F takes the suite's name from its first argument, so
// each alias is reported under its own name.
class PkiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pki().ok()) << pki().read("openssl.log"); }
};

// Without `key`, the private key is looked for in the certificate file.
ClientCert pem_entry(const std::string& host, std::optional<std::string> cert, std::optional<std::string> key = {}) {
  return ClientCert{host, std::move(cert), std::move(key), std::nullopt, std::nullopt};
}

// The host is the same for every archive, so entries made here differ only in their path and
// passphrase.
ClientCert pfx_entry(const std::string& pfx, std::optional<std::string> passphrase) {
  return ClientCert{"example.test", std::nullopt, std::nullopt, pfx, std::move(passphrase)};
}

// ---------------------------------------------------------------------------------------------
// Client identities

using ClientIdentityTest = PkiTest;

TEST_F(ClientIdentityTest, ErrorsNameTheFileConcerned) {
  const std::string missing = pki().path("missing.pem");
  const std::string only_key = pki().path("client.key");
  // The BEGIN line has no END line, which is reported before the content matters.
  const std::string unterminated = pki().file("unterminated.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n");
  const std::string encrypted = pki().path("client.encrypted.key");
  const std::string cert = pki().path("client.pem");
  const std::string nokey = pki().path("nokey.p12");
  struct Case {
    ClientCert entry;
    std::string message;
  };
  // A path of nothing but white space counts as absent, so " " and "\t" give the same message as
  // no file at all. Other paths are trimmed, and the message shows the trimmed form. The row with
  // `cert` alone names the certificate file in a message about the key, because that is where the
  // key was looked for.
  const Case cases[] = {
      {ClientCert{"h", std::nullopt, cert, std::nullopt, kPassphrase},
       "A client certificate needs a PEM certificate or a .p12/.pfx file"},
      {ClientCert{"h", " ", std::nullopt, "\t", std::nullopt},
       "A client certificate needs a PEM certificate or a .p12/.pfx file"},
      {pem_entry("h", missing), "Couldn't read the client certificate " + missing + ": No such file or directory"},
      {pem_entry("h", "  " + missing + "\n"),
       "Couldn't read the client certificate " + missing + ": No such file or directory"},
      {pem_entry("h", only_key), only_key + " has no certificate in it"},
      {pem_entry("h", unterminated),
       unterminated + " isn't a valid PEM certificate: missing section end marker: -----END CERTIFICATE-----"},
      {pem_entry("h", cert), cert + " has no unencrypted private key (PEM). Encrypted keys need a .p12 file instead."},
      {pem_entry("h", cert, missing), "Couldn't read the client key " + missing + ": No such file or directory"},
      {pem_entry("h", cert, encrypted),
       encrypted + " has no unencrypted private key (PEM). Encrypted keys need a .p12 file instead."},
      {pfx_entry(missing, kPassphrase), "Couldn't read the client certificate " + missing + ": No such file or directory"},
      {pfx_entry(nokey, kPassphrase), nokey + " has no private key"},
  };
  for (const Case& c : cases) {
    auto identity = load_client_identity(c.entry);
    // Fatal, since error() may be read only when there is one.
    ASSERT_FALSE(identity.ok()) << c.message;
    EXPECT_EQ(identity.error(), c.message);
  }
}

TEST_F(ClientIdentityTest, AWrongOrMissingPassphraseCannotOpenTheArchive) {
  const std::string p12 = pki().path("client.p12");
  // No passphrase at all is reported in the same way as a wrong one.
  for (const std::optional<std::string>& passphrase : {std::optional<std::string>("wrong"), std::optional<std::string>()}) {
    auto identity = load_client_identity(pfx_entry(p12, passphrase));
    ASSERT_FALSE(identity.ok());
    const std::string prefix = "Couldn't open " + p12 + " (wrong passphrase?): ";
    // Only our part of the message is compared; the reason behind it is the library's wording.
    EXPECT_EQ(identity.error().substr(0, prefix.size()), prefix);
    EXPECT_GT(identity.error().size(), prefix.size()) << "the reader's reason follows";
  }
}

TEST_F(ClientIdentityTest, PemFilesGiveTheChainAndTheKeyInItsEncoding) {
  // The chain holds DER bytes, so it is compared with the DER file and not with the PEM text that
  // was loaded.
  const std::string leaf = pki().read("client.der");
  struct Case {
    ClientCert entry;
    KeyEncoding encoding;
  };
  // The encoding follows the form of the key file: the same certificate gives pkcs8 with
  // client.key and sec1 with client.sec1.key. In the last row the archive path is blank and counts
  // as absent, so the PEM file is used and the passphrase has no effect.
  const Case cases[] = {
      {pem_entry("h", pki().path("client.combined.pem")), KeyEncoding::pkcs8},  // key from the cert file
      {pem_entry("h", pki().path("client.pem"), pki().path("client.key")), KeyEncoding::pkcs8},
      {pem_entry("h", pki().path("client.pem"), pki().path("client.sec1.key")), KeyEncoding::sec1},
      {ClientCert{"h", pki().path("client.combined.pem"), std::nullopt, "  ", kPassphrase}, KeyEncoding::pkcs8},
  };
  for (const Case& c : cases) {
    auto identity = load_client_identity(c.entry);
    ASSERT_TRUE(identity.ok()) << identity.error();
    ASSERT_EQ(identity->chain.size(), 1u);
    // Compared inside EXPECT_TRUE, so that a mismatch doesn't print raw DER bytes.
    EXPECT_TRUE(identity->chain[0] == leaf);
    EXPECT_EQ(identity->key_encoding, c.encoding);
    EXPECT_FALSE(identity->key.empty());
  }
}

TEST_F(ClientIdentityTest, AnArchiveGivesLeafThenIssuerAndWinsOverPemFiles) {
  ClientCert entry = pfx_entry(pki().path("client.p12"), kPassphrase);
  // Opening this path would fail, so a successful load shows that the archive alone was used.
  entry.cert = pki().path("missing.pem");  // not looked at
  auto identity = load_client_identity(entry);
  ASSERT_TRUE(identity.ok()) << identity.error();
  // TLS sends the client's own certificate first and its issuer after it, so the order matters as
  // well as the number.
  ASSERT_EQ(identity->chain.size(), 2u);
  EXPECT_TRUE(identity->chain[0] == pki().read("client.der"));
  EXPECT_TRUE(identity->chain[1] == pki().read("ca.der"));
  EXPECT_EQ(identity->key_encoding, KeyEncoding::pkcs8);
}

TEST_F(ClientIdentityTest, AnArchiveWithLegacyEncryptionOpens) {
  auto identity = load_client_identity(pfx_entry(pki().path("legacy.p12"), kPassphrase));
  ASSERT_TRUE(identity.ok()) << identity.error();
  // This archive gives the leaf alone, where client.p12 gives two certificates.
  ASSERT_EQ(identity->chain.size(), 1u);
  EXPECT_TRUE(identity->chain[0] == pki().read("client.der"));
}

// ---------------------------------------------------------------------------------------------
// Configurations

using TlsClientConfigTest = PkiTest;

TEST_F(TlsClientConfigTest, EqualSettingsShareOneConfiguration) {
  const std::string ca = pki().path("ca.pem");
  auto first = tls_client_config(true, true, ca, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  // The path is trimmed before the settings are compared, so white space around it doesn't lead to
  // a second build.
  auto again = tls_client_config(true, true, " " + ca + "\u00A0\n", std::nullopt);
  ASSERT_TRUE(again.ok());
  // Both results are still held, so equal addresses mean one shared object and not memory that was
  // used again.
  EXPECT_EQ(first->get(), again->get());

  auto no_ca = tls_client_config(false, true, std::nullopt, std::nullopt);
  auto blank_ca = tls_client_config(false, true, "   ", std::nullopt);
  ASSERT_TRUE(no_ca.ok() && blank_ca.ok());
  // A blank CA path is the same setting as none.
  EXPECT_EQ(no_ca->get(), blank_ca->get());

  auto other_http2 = tls_client_config(true, false, ca, std::nullopt);
  ASSERT_TRUE(other_http2.ok());
  EXPECT_NE(first->get(), other_http2->get());

  ClientCert entry = pem_entry("api.test", pki().path("client.pem"), pki().path("client.key"));
  entry.passphrase = "one";
  auto with_cert = tls_client_config(true, true, ca, entry);
  // The passphrase isn't needed for PEM files, yet it is part of the settings: changing it alone
  // gives another configuration.
  entry.passphrase = "two";
  auto other_passphrase = tls_client_config(true, true, ca, entry);
  ASSERT_TRUE(with_cert.ok() && other_passphrase.ok());
  EXPECT_NE(with_cert->get(), other_passphrase->get());
  EXPECT_NE(with_cert->get(), first->get());
}

TEST_F(TlsClientConfigTest, OffersH2OnlyWhenAsked) {
  auto h2 = tls_client_config(false, true, std::nullopt, std::nullopt);
  auto h1 = tls_client_config(false, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(h2.ok() && h1.ok());
  // The list is in order of preference. http/1.1 stays on it when h2 is asked for, so a server
  // without h2 still has something to agree on.
  EXPECT_EQ((*h2)->alpn_protocols(), (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ((*h1)->alpn_protocols(), (std::vector<std::string>{"http/1.1"}));
  EXPECT_FALSE((*h2)->verifies_server());
}

TEST_F(TlsClientConfigTest, CaFileErrorsNameTheTrimmedPath) {
  const std::string missing = pki().path("missing-ca.pem");
  // An empty name gives the PKI's folder itself, for a path that exists but can't be read as a
  // file.
  const std::string folder = pki().path("");
  const std::string unterminated = pki().file("ca-unterminated.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n");
  // The BEGIN line ends in six dashes where PEM has five, so it starts like a section but isn't a
  // legal one.
  const std::string bad_start = pki().file("ca-bad-start.pem", "-----BEGIN CERTIFICATE------\n-----END CERTIFICATE-----\n");
  // The reader reports the character by its code: 33 is '!', found at offset 0 of the section's
  // content.
  const std::string bad_base64 = pki().file("ca-bad-base64.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
  const std::string key_only = pki().path("client.key");
  const std::string prose = pki().file("ca-prose.txt", "not a certificate\n");
  struct Case {
    std::string path;
    std::string message;
  };
  // Damaged PEM and a file without certificates are different errors. client.key is well-formed
  // but has no certificate section, and plain prose has no sections at all; both get "has no
  // certificates".
  const Case cases[] = {
      {missing, "Could not read the CA file " + missing + ": No such file or directory"},
      {folder, "Could not read the CA file " + folder + ": Is a directory"},
      {unterminated, "The CA file " + unterminated + " is not valid PEM: missing section end marker: -----END CERTIFICATE-----"},
      {bad_start, "The CA file " + bad_start + " is not valid PEM: illegal section start: -----BEGIN CERTIFICATE------"},
      {bad_base64, "The CA file " + bad_base64 + " is not valid PEM: base64 decode error: invalid symbol 33 at offset 0"},
      {key_only, "The CA file " + key_only + " has no certificates"},
      {prose, "The CA file " + prose + " has no certificates"},
  };
  for (const Case& c : cases) {
    // White space is put around each path, so an exact match of the message shows that it was
    // trimmed.
    auto config = tls_client_config(true, true, "\t" + c.path + "  ", std::nullopt);
    ASSERT_FALSE(config.ok()) << c.path;
    EXPECT_EQ(config.error(), c.message);
  }

  // A section that is a certificate by name but not by content.
  const std::string not_der = pki().file("ca-not-der.pem", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n");
  auto rejected = tls_client_config(true, true, not_der, std::nullopt);
  ASSERT_FALSE(rejected.ok());
  // The PEM reader accepts this file and the certificate parser refuses it, so the message differs
  // from those above and ends with the parser's reason.
  const std::string prefix = "A certificate in " + not_der + " was rejected: ";
  EXPECT_EQ(rejected.error().substr(0, prefix.size()), prefix);
  EXPECT_GT(rejected.error().size(), prefix.size());
}

TEST_F(TlsClientConfigTest, TheCaFileIsReadOnlyWhenServersAreVerified) {
  // The file doesn't exist, so success means it was never opened.
  auto unverified = tls_client_config(false, true, pki().path("missing-ca.pem"), std::nullopt);
  EXPECT_TRUE(unverified.ok());
  // Sections other than certificates are passed over, so a private key in the same file does no
  // harm.
  auto key_and_cert = tls_client_config(true, true, pki().path("client.combined.pem"), std::nullopt);
  EXPECT_TRUE(key_and_cert.ok()) << key_and_cert.error();
}

TEST_F(TlsClientConfigTest, AFailedBuildIsNotKeptButABuiltOneIs) {
  const std::string ca = pki().path("ca-appears-later.pem");
  auto before = tls_client_config(true, true, ca, std::nullopt);
  ASSERT_FALSE(before.ok());
  // The settings stay the same and only the file is new, so a remembered failure would show up as
  // an error in the next call.
  pki().file("ca-appears-later.pem", pki().read("ca.pem"));
  auto after = tls_client_config(true, true, ca, std::nullopt);
  ASSERT_TRUE(after.ok()) << after.error();
  // This content would be refused if the file were read again. A configuration once built is
  // therefore not affected by later changes to the file under the same path.
  pki().file("ca-appears-later.pem", "broken now");
  auto later = tls_client_config(true, true, ca, std::nullopt);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(after->get(), later->get());
}

TEST_F(TlsClientConfigTest, IdentityErrorsPassThroughAndAForeignKeyIsRejected) {
  const std::string missing = pki().path("missing.pem");
  auto unreadable = tls_client_config(false, true, std::nullopt, pem_entry("a.test", missing));
  ASSERT_FALSE(unreadable.ok());
  // The loader's message arrives unchanged, with nothing put in front of it.
  EXPECT_EQ(unreadable.error(), "Couldn't read the client certificate " + missing + ": No such file or directory");

  // Certificate and key can each be loaded without trouble; they fail only when checked against
  // each other while the configuration is built.
  auto mismatched =
      tls_client_config(false, true, std::nullopt, pem_entry("b.test", pki().path("client.pem"), pki().path("server.key")));
  ASSERT_FALSE(mismatched.ok());
  EXPECT_EQ(mismatched.error(), "The client certificate was rejected: key values mismatch");
}

TEST_F(TlsClientConfigTest, AnRsaKeyInPkcs1IsAccepted) {
  // The relative names end up in the PKI's folder, where path() and read() find them. -traditional
  // asks for the PKCS#1 form, and the check of the header makes sure the test really has it.
  ASSERT_TRUE(pki().run("openssl genrsa -traditional -out rsa.key 2048 && "
                        "openssl req -x509 -config openssl.cnf -key rsa.key -out rsa.pem -days 2 -subj /CN=rsa"));
  ASSERT_NE(pki().read("rsa.key").find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  auto identity = load_client_identity(pem_entry("h", pki().path("rsa.pem"), pki().path("rsa.key")));
  ASSERT_TRUE(identity.ok()) << identity.error();
  EXPECT_EQ(identity->key_encoding, KeyEncoding::pkcs1);
  auto config = tls_client_config(false, true, std::nullopt, pem_entry("rsa.test", pki().path("rsa.pem"), pki().path("rsa.key")));
  EXPECT_TRUE(config.ok()) << config.error();
}

TEST(CompiledTrustRoots, AreCaCertificatesThatAllReachTheStore) {
  const auto roots = compiled_trust_roots();
  ASSERT_GE(roots.size(), 100u);
  for (std::string_view pem : roots) {
    // The BIO reads the text in place and is given its length, so the view needs no terminating
    // zero. The parsed certificate is independent of it, which is why the BIO can be freed before
    // the assertion.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr) << pem.substr(0, 100);
    // OpenSSL returns 0 for a certificate that can't be a CA and different positive numbers for
    // the kinds that can.
    EXPECT_NE(X509_check_ca(cert), 0);
    X509_free(cert);
  }

  // With the system store pointed away, the store holds exactly the compiled-in roots. (The
  // client certificate's host only makes this configuration's settings unique.)
  ASSERT_TRUE(pki().ok());
  // OpenSSL takes these variables as its default locations, and they are read while the
  // configuration is built. They have to be set before that call and are removed right after it,
  // ahead of any assertion, so that other tests don't inherit them.
  ASSERT_EQ(setenv("SSL_CERT_FILE", "/nonexistent/bundle.pem", 1), 0);
  ASSERT_EQ(setenv("SSL_CERT_DIR", "/nonexistent", 1), 0);
  auto config = tls_client_config(true, true, std::nullopt,
                                  pem_entry("compiled-roots-only.test", pki().path("client.combined.pem")));
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  ASSERT_TRUE(config.ok()) << config.error();
  // The store still belongs to the context and must not be freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(native_context(**config));
  // A store keeps an identical certificate once, so equal counts also show that no root is listed
  // twice.
  EXPECT_EQ(static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store))), roots.size());
}

// ---------------------------------------------------------------------------------------------
// Handshakes against `openssl s_server` on 127.0.0.1

struct Exchange {
  bool handshake = false;
  std::string error;       // OpenSSL's reason, when something failed
  // Keeps this value when no handshake was tried, so it means something only together with
  // `handshake`.
  long verify_result = X509_V_OK;
  std::string alpn;
  std::string status_line;  // of GET /, when asked
};

// Connects as the engine's TLS stream will: a connection from the configuration's context,
// named with set_server_name (unless `name` is absent).
Exchange exchange(const TlsClientConfig& config, std::uint16_t port, std::optional<std::string> name,
                  bool request = false) {
  Exchange result;
  const int fd = connect_loopback(port);
  if (fd < 0) {
    result.error = "connect failed";
    return result;
  }
  SSL* ssl = SSL_new(native_context(config));
  // SSL_set_fd doesn't take ownership of the socket, so it is closed separately at the end.
  SSL_set_fd(ssl, fd);
  // The error queue belongs to the thread and gives its oldest entry first. A leftover from
  // earlier work would be reported as the reason for this handshake.
  ERR_clear_error();
  if (name) {
    // The name has to be set before SSL_connect, because the certificate is checked against it
    // during the handshake.
    auto named = set_server_name(ssl, config, *name);
    if (!named) result.error = named.error();
  }
  if (result.error.empty()) {
    // Only 1 is success; SSL_connect reports failure with 0 or a negative number.
    result.handshake = SSL_connect(ssl) == 1;
    // Read after a failure too, since it tells an unknown issuer from a wrong name where the error
    // text is the same.
    result.verify_result = SSL_get_verify_result(ssl);
    if (!result.handshake) {
      const char* reason = ERR_reason_error_string(ERR_get_error());
      result.error = reason != nullptr ? reason : "no reason";
    }
    const unsigned char* alpn = nullptr;
    unsigned alpn_size = 0;
    // The pointer leads into memory of the SSL object and has no terminating zero, so the bytes
    // are copied by length before SSL_free.
    SSL_get0_alpn_selected(ssl, &alpn, &alpn_size);
    result.alpn.assign(reinterpret_cast<const char*>(alpn), alpn_size);
  }
  if (result.handshake && request) {
    // With HTTP/1.0 the server closes after its answer, which ends the read loop below.
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    std::string response;
    if (SSL_write(ssl, get.data(), static_cast<int>(get.size())) > 0) {
      char buffer[4096];
      int n = 0;
      while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) response.append(buffer, static_cast<std::size_t>(n));
    }
    // Without a line break the whole response is taken, so no response at all gives an empty
    // status line.
    result.status_line = response.substr(0, response.find("\r\n"));
  }
  // The last read may leave an error in the queue, which would otherwise stay for later work on
  // this thread.
  ERR_clear_error();
  SSL_free(ssl);
  close(fd);
  return result;
}

// Starts a server for each test, so no connection of one test can disturb the next.
class TlsHandshakeTest : public PkiTest {
 protected:
  void SetUp() override {
    PkiTest::SetUp();
    // The server prefers h2 and takes it when the client offers both. -www makes it answer a GET
    // with a status page.
    server_ = std::make_unique<OpensslServer>(std::vector<std::string>{"-alpn", "h2,http/1.1", "-www"});
    ASSERT_TRUE(server_->ready()) << server_->log();
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<OpensslServer> server_;
};

TEST_F(TlsHandshakeTest, VerifiesWithTheCaFileAndTheServersNameOrAddress) {
  auto config = tls_client_config(true, true, pki().path("ca.pem"), std::nullopt);
  ASSERT_TRUE(config.ok()) << config.error();
  // These are all forms of what the certificate covers: letter case and a final dot don't count in
  // a host name, and the brackets around an address are removed.
  for (const char* name : {"127.0.0.1", "localhost", "LOCALHOST.", "[127.0.0.1]"}) {
    const Exchange e = exchange(**config, port(), name, true);
    EXPECT_TRUE(e.handshake) << name << ": " << e.error;
    EXPECT_EQ(e.verify_result, X509_V_OK) << name;
    EXPECT_EQ(e.alpn, "h2") << name;
    // The -www page is sent as HTTP/1.0 whatever ALPN has settled, so this holds although h2 was
    // agreed on.
    EXPECT_EQ(e.status_line, "HTTP/1.0 200 ok") << name;
  }
}

TEST_F(TlsHandshakeTest, RefusesAnUnknownIssuerAWrongNameAndAnUnnamedConnection) {
  auto without_ca = tls_client_config(true, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(without_ca.ok()) << without_ca.error();
  const Exchange unknown = exchange(**without_ca, port(), "localhost");
  EXPECT_FALSE(unknown.handshake);
  EXPECT_EQ(unknown.error, "certificate verify failed");
  // The chain fails before the name matters: localhost is a right name here, but the issuer is in
  // no store the client has.
  EXPECT_EQ(unknown.verify_result, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);

  auto with_ca = tls_client_config(true, false, pki().path("ca.pem"), std::nullopt);
  ASSERT_TRUE(with_ca.ok()) << with_ca.error();
  for (const char* name : {"other.test", "127.0.0.2", "::1"}) {
    const Exchange wrong = exchange(**with_ca, port(), name);
    EXPECT_FALSE(wrong.handshake) << name;
    // Addresses are compared with the certificate's address entries and names with its host names,
    // so the two fail with different codes. The std::string makes this a comparison of text and
    // not of pointers.
    EXPECT_EQ(wrong.verify_result, name == std::string("other.test") ? X509_V_ERR_HOSTNAME_MISMATCH
                                                                   : X509_V_ERR_IP_ADDRESS_MISMATCH)
        << name;
  }
  // The chain is valid here, so without a rule for unnamed connections any certificate from this
  // CA would pass. Forgetting the name must fail as a wrong name does.
  const Exchange unnamed = exchange(**with_ca, port(), std::nullopt);
  EXPECT_FALSE(unnamed.handshake);
  EXPECT_EQ(unnamed.verify_result, X509_V_ERR_HOSTNAME_MISMATCH);
}

TEST_F(TlsHandshakeTest, WithoutVerificationAnyCertificateAndNameIsAccepted) {
  auto config = tls_client_config(false, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(config.ok()) << config.error();
  for (std::optional<std::string> name : {std::optional<std::string>("other.test"), std::optional<std::string>()}) {
    // The request shows that data flows as well. verify_result isn't checked, because OpenSSL can
    // note a problem there even when it lets the connection go on.
    const Exchange e = exchange(**config, port(), name, true);
    EXPECT_TRUE(e.handshake) << e.error;
    EXPECT_EQ(e.alpn, "http/1.1");
    EXPECT_EQ(e.status_line, "HTTP/1.0 200 ok");
  }
}

TEST_F(TlsHandshakeTest, TheSystemStoreIsTrusted) {
  // The test CA as the system's bundle. (The client certificate's host only makes these
  // settings unique in this process.)
  ASSERT_EQ(setenv("SSL_CERT_FILE", pki().path("ca.pem").c_str(), 1), 0);
  // The bundle is loaded into the store during this call, so the variable can go before the
  // handshake takes place.
  auto config = tls_client_config(true, true, std::nullopt, pem_entry("system-store.test", pki().path("client.combined.pem")));
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(config.ok()) << config.error();
  const Exchange e = exchange(**config, port(), "localhost");
  EXPECT_TRUE(e.handshake) << e.error;
  EXPECT_EQ(e.verify_result, X509_V_OK);
}

class ClientCertHandshakeTest : public PkiTest {};

TEST_F(ClientCertHandshakeTest, AServerThatRequiresACertificateAcceptsTheIdentity) {
  // The capital -Verify makes the client's certificate compulsory, where the lower-case form would
  // only ask for one. -CAfile names the CA that has to have issued it.
  OpensslServer server({"-alpn", "h2,http/1.1", "-www", "-Verify", "1", "-CAfile", pki().path("ca.pem")});
  ASSERT_TRUE(server.ready()) << server.log();
  const std::string ca = pki().path("ca.pem");
  // One entry for each way to supply an identity: an archive with its issuer, the legacy archive,
  // and PEM files with a SEC1 key.
  const ClientCert entries[] = {pfx_entry(pki().path("client.p12"), kPassphrase),
                                pfx_entry(pki().path("legacy.p12"), kPassphrase),
                                pem_entry("pem.test", pki().path("client.pem"), pki().path("client.sec1.key"))};
  for (const ClientCert& entry : entries) {
    auto config = tls_client_config(true, true, ca, entry);
    ASSERT_TRUE(config.ok()) << config.error();
    const Exchange e = exchange(**config, server.port(), "localhost", true);
    // Only an answered request proves that the certificate was accepted, since a finished
    // handshake on the client's side doesn't say so.
    EXPECT_EQ(e.status_line, "HTTP/1.0 200 ok") << e.error;
  }

  auto anonymous = tls_client_config(true, true, ca, std::nullopt);
  ASSERT_TRUE(anonymous.ok());
  const Exchange refused = exchange(**anonymous, server.port(), "localhost", true);
  EXPECT_EQ(refused.status_line, "");  // TLS 1.3: the server's refusal arrives after the handshake
}

}  // namespace
}  // namespace halvero
