/*
 * Builds OpenSSL client configurations from the caller's options, keeps them for reuse, and tells
 * a connection which server name its certificate must carry. tls_client_config makes a key from
 * the options and returns the stored configuration for an equal key, or builds one: protocol
 * limits, trusted roots, client identity, then ALPN. set_server_name has to run on a connection
 * before its handshake, because a verifying configuration refuses the server's certificate when no
 * name was set. The cache and the parsed compiled-in roots serve the whole process.
 */
#include "core/engine/tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cassert>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/engine/client_identity.hpp"
#include "core/base/file_bytes.hpp"
#include "core/engine/openssl_error.hpp"
#include "core/engine/pem.hpp"
#include "core/engine/tls_native.hpp"
#include "core/engine/trust_roots.hpp"
#include "core/base/text.hpp"

namespace halvero {

TlsClientConfig::TlsClientConfig(std::unique_ptr<Native> native, bool verifies_server,
                                 std::vector<std::string> alpn_protocols)
    : native_(std::move(native)), verifies_server_(verifies_server), alpn_protocols_(std::move(alpn_protocols)) {}

// Defined here, after tls_native.hpp, because unique_ptr needs the complete Native type to delete
// it.
TlsClientConfig::~TlsClientConfig() = default;

namespace {

// One fixed set of modern suites, groups and signature schemes for every configuration.
constexpr char kTls13Suites[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// Kept apart from the TLS 1.3 suites because OpenSSL takes the two lists through different calls.
constexpr char kTls12Suites[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr char kGroups[] = "X25519:P-256:P-384";
constexpr char kSignatureSchemes[] =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// Where Linux distributions keep their trusted certificates, used when neither SSL_CERT_FILE
// nor SSL_CERT_DIR is set: the first bundle that exists, and every folder that exists.
constexpr const char* kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",   "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",            "/etc/ssl/cert.pem",
    "/opt/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs/cacert.pem"};
constexpr const char* kSystemFolders[] = {"/etc/ssl/certs", "/etc/pki/tls/certs", "/etc/security/certificates"};

// Must hold every option that build_config reads: two requests with equal keys get the same
// configuration. The CA file is compared by its path, so a hit does not read the file again.
struct TlsConfigKey {
  std::optional<std::string> ca_file;
  bool verify;
  bool http2;
  std::optional<ClientCert> client_cert;
  bool operator==(const TlsConfigKey&) const = default;
};

// Entries are never removed, and the pointer is shared with the callers that were given it.
struct CachedConfig {
  TlsConfigKey key;
  std::shared_ptr<const TlsClientConfig> config;
};

// Never destroyed: connections may still hold configurations while the process exits, after
// OpenSSL has cleaned up.
struct TlsConfigCache {
  std::mutex lock;
  std::vector<CachedConfig> entries;
};

TlsConfigCache& config_cache() {
  // The language runs this initialiser once, even when threads arrive together.
  static auto* cache = new TlsConfigCache;
  return *cache;
}

// These deleters let unique_ptr free OpenSSL's objects on every early return.
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};

std::unique_ptr<X509, X509Free> parse_certificate(const std::string& der) {
  // d2i_X509 moves the pointer it is given, so it gets a local one. It returns null on bad input
  // and leaves the reason in OpenSSL's error queue.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
}

// Fails with OpenSSL's reason.
Status<> add_trusted(X509_STORE* store, const std::string& der) {
  const auto cert = parse_certificate(der);
  // The store takes its own reference, so cert may be freed on return.
  if (!cert || X509_STORE_add_cert(store, cert.get()) != 1) return fail(take_openssl_error());
  return ok_unit;
}

// The compiled-in roots, parsed once for the process (parsing is most of the cost of a
// build) and shared by the stores of every configuration; never freed, like the cache.
struct CompiledRoots {
  std::vector<X509*> certs;
  std::unordered_set<std::string> der;
};

const CompiledRoots& compiled_roots() {
  static const CompiledRoots* roots = [] {
    auto* parsed = new CompiledRoots;
    for (std::string_view pem : compiled_trust_roots()) {
      PemReader reader(pem);
      auto section = reader.next();
      if (!section || !*section) continue;  // the build step lets only well-formed PEM through
      auto cert = parse_certificate((*section)->der);
      if (!cert) continue;
      // From here the list owns the certificate, and the raw pointer stays valid for the life of
      // the process.
      parsed->certs.push_back(cert.release());
      // The bytes are moved only after parsing has read them; add_trusted_bundle uses this set to
      // recognise repeats.
      parsed->der.insert(std::move((*section)->der));
    }
    // Certificates that failed to parse leave reasons behind, which a later failure would
    // otherwise report as its own.
    ERR_clear_error();
    return parsed;
  }();
  return *roots;
}

void add_compiled_roots(X509_STORE* store) {
  // Each store adds a reference to the same parsed certificate, so freeing a store leaves the
  // shared one alive.
  for (X509* root : compiled_roots().certs) X509_STORE_add_cert(store, root);
}

// Certificates that do not parse are skipped, and reading stops at a malformed section. The
// system's bundle mostly repeats the compiled-in roots, which are not parsed again.
void add_trusted_bundle(X509_STORE* store, const std::string& path) {
  auto pem = read_file_bytes(path);
  // An unreadable bundle is passed over without an error, unlike the caller's own CA file in
  // add_ca_file.
  if (!pem) return;
  const std::unordered_set<std::string>& known = compiled_roots().der;
  PemReader reader(*pem);
  for (auto section = reader.next(); section && *section; section = reader.next()) {
    // A repeat is recognised by identical DER bytes. The result is dropped so that one rejected
    // certificate does not end the loop.
    if ((*section)->label == "CERTIFICATE" && !known.contains((*section)->der)) (void)add_trusted(store, (*section)->der);
  }
}

bool exists(const char* path) {
  // The error_code overload does not throw on a file system error; the path then counts as
  // missing.
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

bool is_folder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// Folders are searched by subject hash during verification, as OpenSSL's c_rehash lays them out.
void add_trusted_folder(X509_STORE* store, const std::string& path) {
  if (is_folder(path)) X509_STORE_load_path(store, path.c_str());
}

void add_system_roots(X509_STORE* store) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* folders = std::getenv("SSL_CERT_DIR");
  // An empty variable counts as unset. Naming either one turns off both built-in lists: with only
  // SSL_CERT_DIR set, no bundle is read.
  const bool named = (file != nullptr && *file != '\0') || (folders != nullptr && *folders != '\0');
  if (named) {
    if (file != nullptr && *file != '\0') add_trusted_bundle(store, file);
    std::string_view rest = folders != nullptr ? folders : "";
    while (!rest.empty()) {
      // "/a::/b" is split into "/a", an empty name that is skipped, and "/b". Without a colon the
      // whole rest is the last folder.
      const std::size_t colon = rest.find(':');
      const std::string folder(rest.substr(0, colon));
      rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
      if (!folder.empty()) add_trusted_folder(store, folder);
    }
  } else {
    for (const char* bundle : kSystemBundles) {
      if (exists(bundle)) {
        add_trusted_bundle(store, bundle);
        break;
      }
    }
    for (const char* folder : kSystemFolders) add_trusted_folder(store, folder);
  }
  ERR_clear_error();
}

// Stricter than the system bundles: an unreadable file, malformed PEM or a rejected certificate
// fails the whole configuration. The certificates join the roots already in the store and do not
// replace them.
Status<> add_ca_file(X509_STORE* store, const std::string& path) {
  auto pem = read_file_bytes(path);
  if (!pem) return fail("Could not read the CA file " + path + ": " + pem.error());
  PemReader reader(*pem);
  std::size_t added = 0;
  for (;;) {
    auto section = reader.next();
    if (!section) return fail("The CA file " + path + " is not valid PEM: " + section.error());
    if (!*section) break;
    // Other sections are not counted, so a file that holds just a key ends with added at 0 and
    // fails below.
    if ((*section)->label != "CERTIFICATE") continue;
    auto trusted = add_trusted(store, (*section)->der);
    if (!trusted) return fail("A certificate in " + path + " was rejected: " + trusted.error());
    ++added;
  }
  if (added == 0) return fail("The CA file " + path + " has no certificates");
  return ok_unit;
}

// The verifier of configurations built without verification (AcceptAnyCert): it takes the
// place of OpenSSL's whole chain check, so no certificate is looked at. The server must still
// sign the handshake with its certificate's key, which OpenSSL checks apart from this.
int accept_any_certificate(X509_STORE_CTX* /*chain*/, void* /*unused*/) { return 1; }

// Refuses the server's certificate on a connection that was never told the name to check it
// against (set_server_name), which OpenSSL would otherwise accept for any name.
int require_server_name(int preverified, X509_STORE_CTX* chain) {
  // OpenSSL calls this as it checks the chain. A failure it already found is passed on, and depth
  // 0 is the server's own certificate, the only one that needs a name.
  if (preverified != 1 || X509_STORE_CTX_get_error_depth(chain) != 0) return preverified;
  auto* connection = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(chain, SSL_get_ex_data_X509_STORE_CTX_idx()));
  X509_VERIFY_PARAM* param = SSL_get0_param(connection);
  // With a host set, OpenSSL has compared the name itself, so its verdict stands.
  if (X509_VERIFY_PARAM_get0_host(param, 0) != nullptr) return 1;
  // This returns an allocated copy that must be freed here; OPENSSL_free accepts null.
  char* ip = X509_VERIFY_PARAM_get1_ip_asc(param);
  const bool has_ip = ip != nullptr;
  OPENSSL_free(ip);
  if (has_ip) return 1;
  // Gives the failed handshake a reason to report; returning 0 alone would leave none.
  X509_STORE_CTX_set_error(chain, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

// Returns null when the bytes do not parse, with the reason in OpenSSL's queue for
// install_identity to take.
std::unique_ptr<EVP_PKEY, KeyFree> parse_private_key(const std::string& der, KeyEncoding encoding) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  const auto size = static_cast<long>(der.size());
  switch (encoding) {
    case KeyEncoding::pkcs1:
      return std::unique_ptr<EVP_PKEY, KeyFree>(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &bytes, size));
    case KeyEncoding::sec1:
      return std::unique_ptr<EVP_PKEY, KeyFree>(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &bytes, size));
    case KeyEncoding::pkcs8: {
      // PKCS#8 wraps the key together with its algorithm, so it is unpacked first and the key type
      // is read from it.
      const std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &bytes, size));
      return std::unique_ptr<EVP_PKEY, KeyFree>(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
    }
  }
  return nullptr;
}

// Fails with OpenSSL's reason.
Status<> install_identity(SSL_CTX* context, const ClientIdentity& identity) {
  if (identity.chain.empty()) return fail("no certificate goes with the private key");
  for (std::size_t i = 0; i < identity.chain.size(); ++i) {
    const auto cert = parse_certificate(identity.chain[i]);
    if (!cert) return fail(take_openssl_error());
    // The first certificate is the client's own and the rest are its issuers. It must go in first,
    // because chain certificates attach to the current certificate.
    const int installed = i == 0 ? SSL_CTX_use_certificate(context, cert.get())
                                 : static_cast<int>(SSL_CTX_add1_chain_cert(context, cert.get()));
    if (installed != 1) return fail(take_openssl_error());
  }
  const auto key = parse_private_key(identity.key, identity.key_encoding);
  // The last call confirms that the key belongs to the certificate, so a mismatched pair fails
  // here and not during a handshake.
  if (!key || SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
    return fail(take_openssl_error());
  }
  return ok_unit;
}

std::unique_ptr<TlsClientConfig::Native> base_context() {
  auto native = std::make_unique<TlsClientConfig::Native>(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* context = native->context;
  assert(context != nullptr);
  // The calls stand outside assert because a build without assertions would drop them along with
  // it.
  [[maybe_unused]] const bool fixed_settings_taken =
      SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 &&
      SSL_CTX_set_ciphersuites(context, kTls13Suites) == 1 && SSL_CTX_set_cipher_list(context, kTls12Suites) == 1 &&
      SSL_CTX_set1_groups_list(context, kGroups) == 1 && SSL_CTX_set1_sigalgs_list(context, kSignatureSchemes) == 1;
  assert(fixed_settings_taken);
  return native;
}

std::vector<std::string> alpn_offer(bool http2) {
  if (http2) return {"h2", "http/1.1"};
  return {"http/1.1"};
}

void set_alpn(SSL_CTX* context, const std::vector<std::string>& protocols) {
  std::string wire;
  for (const std::string& protocol : protocols) {
    // Each name follows a byte with its length: "h2" and "http/1.1" become 2, "h2", 8, "http/1.1",
    // 12 bytes in all. A name must therefore have 1 to 255 bytes.
    wire.push_back(static_cast<char>(protocol.size()));
    wire += protocol;
  }
  [[maybe_unused]] const int rc =
      SSL_CTX_set_alpn_protos(context, reinterpret_cast<const unsigned char*>(wire.data()), wire.size());
  assert(rc == 0);  // 0 is success here
}

Result<std::shared_ptr<const TlsClientConfig>> build_config(const TlsConfigKey& key) {
  ERR_clear_error();  // reasons are taken from the queue: nothing older may be in it
  auto native = base_context();
  SSL_CTX* context = native->context;
  if (key.verify) {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    add_compiled_roots(store);
    add_system_roots(store);
    if (key.ca_file) {
      auto added = add_ca_file(store, *key.ca_file);
      if (!added) return fail(std::move(added).error());
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, require_server_name);
  } else {
    // No callback per certificate is set, since the replacement on the next line never calls one.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, accept_any_certificate, nullptr);
  }

  if (key.client_cert) {
    auto identity = load_client_identity(*key.client_cert);
    if (!identity) return fail(std::move(identity).error());
    auto installed = install_identity(context, *identity);
    // Only OpenSSL's refusal gets this prefix; a failure to load the identity is passed on with
    // its own text.
    if (!installed) return fail("The client certificate was rejected: " + installed.error());
  }

  std::vector<std::string> protocols = alpn_offer(key.http2);
  // Must run before the list is moved into the configuration below.
  set_alpn(context, protocols);
  return std::shared_ptr<const TlsClientConfig>(
      std::make_shared<TlsClientConfig>(std::move(native), key.verify, std::move(protocols)));
}

std::shared_ptr<const TlsClientConfig> cached_config(const TlsConfigKey& key) {
  TlsConfigCache& cache = config_cache();
  const std::lock_guard guard(cache.lock);
  for (const CachedConfig& entry : cache.entries) {
    // The pointer is copied while the lock is held, so a later append that moves the entries
    // cannot affect the caller.
    if (entry.key == key) return entry.config;
  }
  return nullptr;
}

bool is_ip_literal(const std::string& host) {
  // Sized for an IPv6 address, the larger of the two; only the return value is used, not the
  // bytes.
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

Result<std::shared_ptr<const TlsClientConfig>> tls_client_config(bool verify_tls, bool http2,
                                                                 const std::optional<std::string>& ca_cert_path,
                                                                 const std::optional<ClientCert>& client_cert) {
  TlsConfigKey key{std::nullopt, verify_tls, http2, client_cert};
  if (ca_cert_path) {
    const std::string_view trimmed = trim_white_space(*ca_cert_path);
    // A path of white space counts as none, and " ca.pem" shares its entry with "ca.pem".
    if (!trimmed.empty()) key.ca_file = std::string(trimmed);
  }
  if (auto found = cached_config(key)) return found;

  // Built without the lock: it reads files. Two callers missing at once both build and both
  // append; lookups find the first.
  auto built = build_config(key);
  // Failures are not stored, so the next call tries again and can succeed once a missing file is
  // there.
  if (!built) return built;
  TlsConfigCache& cache = config_cache();
  const std::lock_guard guard(cache.lock);
  cache.entries.push_back(CachedConfig{std::move(key), *built});
  return built;
}

Status<> set_server_name(SSL* connection, const TlsClientConfig& config, std::string_view host) {
  // "[::1]" becomes "::1", the form inet_pton reads.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // "example.com." becomes "example.com", as certificates write names without the final dot; a
  // lone "." is kept.
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  const std::string name(host);
  ERR_clear_error();
  const bool ip = is_ip_literal(name);
  // Server name indication carries DNS names only.
  if (!ip && SSL_set_tlsext_host_name(connection, name.c_str()) != 1) return fail(take_openssl_error());
  // Without verification the name has still been sent to the server, but there is nothing to
  // compare it with.
  if (!config.verifies_server()) return ok_unit;
  // An address is matched against the certificate's IP entries, not its DNS names.
  if (ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), name.c_str()) != 1) return fail(take_openssl_error());
    return ok_unit;
  }
  // Refuses wildcards inside a label, such as "w*.example.com"; "*.example.com" still matches.
  SSL_set_hostflags(connection, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(connection, name.c_str()) != 1) return fail(take_openssl_error());
  return ok_unit;
}

}  // namespace halvero
