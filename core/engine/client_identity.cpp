/*
 * Loads a client certificate chain and its private key from disk as DER bytes, with a tag saying
 * how the key is encoded. A PKCS#12 path takes precedence over a PEM one. The archive goes through
 * OpenSSL, which decrypts it, and its chain is put in order by following issuer names; PEM files
 * are read section by section and their certificates stay in file order. Failures come back as
 * messages that name the file concerned.
 */
#include "core/engine/client_identity.hpp"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/file_bytes.hpp"
#include "core/engine/openssl_error.hpp"
#include "core/engine/pem.hpp"
#include "core/base/text.hpp"

namespace halvero {
namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
// Frees the certificates along with the stack, since PKCS12_parse hands over ownership of both.
struct X509StackFree {
  void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct Pkcs12Free {
  void operator()(PKCS12* archive) const { PKCS12_free(archive); }
};
struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};

// Files exported by older tools encrypt with RC2 or 3DES and a SHA-1 MAC, which OpenSSL 3 keeps
// in its legacy provider. Loading any provider by hand stops the default one from loading by
// itself, so both are loaded, once for the process, and stay loaded. The handles are kept
// (volatile, so that the stores stay) only to show the leak checker that they are held.
OSSL_PROVIDER* volatile held_providers[2] = {};

// Must run before an archive is opened. Concurrent callers wait in call_once until both providers
// have been tried, so none goes on with only one of them loaded.
void enable_legacy_algorithms() {
  static std::once_flag once;
  std::call_once(once, [] {
    held_providers[0] = OSSL_PROVIDER_load(nullptr, "legacy");
    held_providers[1] = OSSL_PROVIDER_load(nullptr, "default");
    ERR_clear_error();  // without the legacy module such files fail later, with their own message
  });
}

// A missing or blank path gives nullopt, so a field holding only spaces falls through to the next
// choice in load_client_identity instead of being opened as a file.
std::optional<std::string> given_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*path);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Given a null pointer, i2d_X509 allocates the buffer itself, so it is copied and then released
// with OPENSSL_free. A failed encoding gives an empty string.
std::string der_of(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  if (size <= 0) return {};
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

// Compares names only, which is enough to tell chain_from where to stop climbing.
bool self_issued(X509* cert) { return X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0; }

// The key's certificate, then its issuer among the others, and so on, until a self-issued
// certificate, a missing issuer or a certificate already taken.
std::vector<std::string> chain_from(X509* leaf, STACK_OF(X509) * others) {
  std::vector<std::string> chain;
  if (leaf == nullptr) return chain;
  std::vector<X509*> taken{leaf};
  chain.push_back(der_of(leaf));
  for (X509* current = leaf; !self_issued(current);) {
    X509* issuer = nullptr;
    // The stack may be null when the archive holds no further certificates. The first subject that
    // matches is taken, and later ones with the same name are not tried.
    for (int i = 0; others != nullptr && i < sk_X509_num(others); ++i) {
      X509* candidate = sk_X509_value(others, i);
      if (X509_NAME_cmp(X509_get_subject_name(candidate), X509_get_issuer_name(current)) == 0) {
        issuer = candidate;
        break;
      }
    }
    // Without the check on `taken`, two certificates that name each other as issuer would loop
    // forever; with it, A issued by B and B issued by A give the chain A, B.
    if (issuer == nullptr || std::find(taken.begin(), taken.end(), issuer) != taken.end()) break;
    taken.push_back(issuer);
    chain.push_back(der_of(issuer));
    current = issuer;
  }
  return chain;
}

// Wraps the key in an unencrypted PKCS#8 structure, which names its own algorithm, so load_pkcs12
// can use one encoding tag for RSA and EC keys alike.
Result<std::string> pkcs8_der(EVP_PKEY* key) {
  const std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(EVP_PKEY2PKCS8(key));
  if (!info) return fail(take_openssl_error());
  unsigned char* der = nullptr;
  const int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  if (size <= 0) return fail(take_openssl_error());
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

Result<ClientIdentity> load_pkcs12(const std::string& path, const std::string& passphrase) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail("Couldn't read the client certificate " + path + ": " + bytes.error());
  enable_legacy_algorithms();
  // Clears the queue on each load, as enable_legacy_algorithms does so only on its first run;
  // otherwise an older error could end up in the message open_failure builds.
  ERR_clear_error();
  const auto open_failure = [&path] { return fail("Couldn't open " + path + " (wrong passphrase?): " + take_openssl_error()); };

  // d2i_PKCS12 advances the pointer it is given, so it gets this separate one, and `bytes` must
  // stay alive while it reads.
  const auto* der = reinterpret_cast<const unsigned char*>(bytes->data());
  const std::unique_ptr<PKCS12, Pkcs12Free> archive(d2i_PKCS12(nullptr, &der, static_cast<long>(bytes->size())));
  if (!archive) return open_failure();
  EVP_PKEY* raw_key = nullptr;
  X509* raw_cert = nullptr;
  STACK_OF(X509)* raw_others = nullptr;
  if (PKCS12_parse(archive.get(), passphrase.c_str(), &raw_key, &raw_cert, &raw_others) != 1) return open_failure();
  // From here the raw results have owners, so each return below releases them.
  const std::unique_ptr<EVP_PKEY, KeyFree> key(raw_key);
  const std::unique_ptr<X509, X509Free> cert(raw_cert);
  const std::unique_ptr<STACK_OF(X509), X509StackFree> others(raw_others);
  if (!key) return fail(path + " has no private key");

  auto key_der = pkcs8_der(key.get());
  if (!key_der) return open_failure();
  // `cert` is null when the archive has no certificate for the key, and the chain is then empty.
  return ClientIdentity{chain_from(cert.get(), others.get()), std::move(key_der).value(), KeyEncoding::pkcs8};
}

// Labels outside these three, such as "ENCRYPTED PRIVATE KEY", give nullopt, and load_pem moves on
// to the next section.
std::optional<KeyEncoding> private_key_encoding(std::string_view label) {
  if (label == "RSA PRIVATE KEY") return KeyEncoding::pkcs1;
  if (label == "PRIVATE KEY") return KeyEncoding::pkcs8;
  if (label == "EC PRIVATE KEY") return KeyEncoding::sec1;
  return std::nullopt;
}

Result<ClientIdentity> load_pem(const std::string& cert_path, const std::string& key_path) {
  auto cert_text = read_file_bytes(cert_path);
  if (!cert_text) return fail("Couldn't read the client certificate " + cert_path + ": " + cert_text.error());
  ClientIdentity identity;
  PemReader certs(*cert_text);
  for (;;) {
    auto section = certs.next();
    if (!section) return fail(cert_path + " isn't a valid PEM certificate: " + section.error());
    // An error and the end of the text are different results: the outer check catches a malformed
    // section, while an empty optional means there are no more.
    if (!*section) break;
    if ((*section)->label == "CERTIFICATE") identity.chain.push_back(std::move((*section)->der));
  }
  if (identity.chain.empty()) return fail(cert_path + " has no certificate in it");

  auto key_text = read_file_bytes(key_path);
  if (!key_text) return fail("Couldn't read the client key " + key_path + ": " + key_text.error());
  PemReader keys(*key_text);
  for (;;) {
    auto section = keys.next();
    // Here a malformed section ends the search just as the end of the text does, so both lead to
    // the message below; a usable key that comes earlier has already been returned.
    if (!section || !*section) break;
    if (const auto encoding = private_key_encoding((*section)->label)) {
      identity.key = std::move((*section)->der);
      identity.key_encoding = *encoding;
      return identity;
    }
  }
  return fail(key_path + " has no unencrypted private key (PEM). Encrypted keys need a .p12 file instead.");
}

}  // namespace

Result<ClientIdentity> load_client_identity(const ClientCert& entry) {
  // A missing passphrase is passed as an empty one, for which PKCS12_parse tries both an empty and
  // an absent password.
  if (const auto pfx = given_path(entry.pfx)) return load_pkcs12(*pfx, entry.passphrase.value_or(""));
  // Without a key path the certificate's own file is searched for the key, so a single PEM file
  // can hold both; each pass skips the sections meant for the other.
  if (const auto cert = given_path(entry.cert)) return load_pem(*cert, given_path(entry.key).value_or(*cert));
  return fail("A client certificate needs a PEM certificate or a .p12/.pfx file");
}

}  // namespace halvero
