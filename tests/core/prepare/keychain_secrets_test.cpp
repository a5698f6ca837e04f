/*
 * Checks that client certificates get their missing passphrases from the keychain, under
 * "client-cert:" plus the host. A table stands in for the keychain and logs each account asked
 * for, so the single test can compare the filled values, the lookups made and the fields left
 * alone.
 */
#include "core/prepare/keychain_secrets.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvero {
namespace {

// Reads from a table; a host named "broken" makes the keychain fail.
struct TableKeychain {
  std::map<std::string, std::string> entries;
  std::vector<std::string> reads;

  // The returned function holds a pointer to this object, so the table has to outlive it.
  KeychainLookup lookup() {
    return [this](std::string_view account) -> Result<std::optional<std::string>, KeychainError> {
      // Logged first, so lookups that fail or find nothing are listed too.
      reads.emplace_back(account);
      if (account == "client-cert:broken") {
        return fail(KeychainError{KeychainError::Kind::unavailable, "The desktop keychain is unavailable: x"});
      }
      const auto found = entries.find(std::string(account));
      if (found == entries.end()) return std::optional<std::string>();
      return std::optional<std::string>(found->second);
    };
  }
};

// Leaves the certificate and key paths unset, so the entry relies on its PKCS#12 file alone.
ClientCert pfx_cert(std::string host, std::optional<std::string> pfx, std::optional<std::string> passphrase = {}) {
  return ClientCert{std::move(host), std::nullopt, std::nullopt, std::move(pfx), std::move(passphrase)};
}

TEST(CertPassphrases, OnlyPkcs12FilesWithoutAPassphraseAreLookedUp) {
  TableKeychain keychain;
  // The two "never" entries belong to hosts that shouldn't be looked up; a wrong lookup would show
  // in the passphrases as well as in the reads.
  keychain.entries = {{"client-cert:api.test", "stored"}, {"client-cert:*.Corp.test:8443", "corp"},
                      {"client-cert:pem.test", "never"}, {"client-cert:blank.test", "never"}};
  SendOptions options = default_send_options();
  options.clientCerts = {
      pfx_cert("api.test", "/c/a.p12"),
      pfx_cert("api.test", " /c/b.pfx "),  // same host: same passphrase
      pfx_cert("*.Corp.test:8443", "/c/corp.p12"),  // the host as written
      pfx_cert("api.test", "/c/own.p12", ""),  // its own (empty) passphrase stays
      pfx_cert("blank.test", "  "),
      ClientCert{"pem.test", "/c/cert.pem", "/c/key.pem", std::nullopt, std::nullopt},
      pfx_cert("missing.test", "/c/m.p12"),
      pfx_cert("broken", "/c/x.p12"),
  };
  const SendOptions filled = fill_cert_passphrases(options, keychain.lookup());

  std::vector<std::optional<std::string>> passphrases;
  for (const ClientCert& cert : filled.clientCerts) passphrases.push_back(cert.passphrase);
  // A missing entry and a failing keychain both end as no passphrase, and the call still returns
  // the options.
  EXPECT_EQ(passphrases, (std::vector<std::optional<std::string>>{"stored", "stored", "corp", "", std::nullopt,
                                                                  std::nullopt, std::nullopt, std::nullopt}));
  // Eight certificates make five reads: the one with its own passphrase, the blank path and the
  // PEM pair are skipped. The repeated host is read twice, so answers aren't reused.
  EXPECT_EQ(keychain.reads, (std::vector<std::string>{"client-cert:api.test", "client-cert:api.test",
                                                      "client-cert:*.Corp.test:8443", "client-cert:missing.test",
                                                      "client-cert:broken"}));
  // Nothing else changes.
  SendOptions expected = options;
  // Copying just the passphrases onto the input means any other difference, such as a trimmed "
  // /c/b.pfx ", would break the equality below.
  for (std::size_t i = 0; i < expected.clientCerts.size(); ++i) expected.clientCerts[i].passphrase = passphrases[i];
  EXPECT_EQ(filled, expected);
}

}  // namespace
}  // namespace halvero
