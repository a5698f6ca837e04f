/*
 * Stores, removes and probes keychain entries, turning the keychain's typed errors into plain
 * messages. Certificate passphrases use account names built by one function for both storing and
 * lookup, so the two must keep sharing it. Before a send, the asynchronous filler runs the
 * blocking lookups on the runtime's pool and hands the completed options back.
 */
#include "core/prepare/keychain_secrets.hpp"

#include <algorithm>
#include <utility>

#include "core/base/text.hpp"

namespace halvero {

Status<> secret_set(std::string_view name, std::string_view value) {
  auto written = keychain_write(name, value);
  if (!written) return fail(std::move(written).error().description);
  return ok_unit;
}

Status<> secret_delete(std::string_view name) {
  auto removed = keychain_delete(name);
  if (!removed) return fail(std::move(removed).error().description);
  return ok_unit;
}

bool secret_exists(std::string_view name) {
  auto found = keychain_read(name);
  return found && found->has_value();
}

std::string cert_passphrase_account(std::string_view host) { return "client-cert:" + std::string(host); }

Status<> cert_passphrase_set(std::string_view host, std::string_view passphrase) {
  const std::string account = cert_passphrase_account(host);
  if (passphrase.empty()) return secret_delete(account);
  return secret_set(account, passphrase);
}

bool wants_stored_passphrase(const ClientCert& cert) {
  // A passphrase that is present but empty still counts as the certificate's own, so no lookup
  // replaces it.
  return cert.pfx && !trim_white_space(*cert.pfx).empty() && !cert.passphrase;
}

SendOptions fill_cert_passphrases(SendOptions options, const KeychainLookup& lookup) {
  for (ClientCert& cert : options.clientCerts) {
    if (!wants_stored_passphrase(cert)) continue;
    auto stored = lookup(cert_passphrase_account(cert.host));
    if (stored && stored->has_value()) cert.passphrase = std::move(**stored);
  }
  return options;
}

Task<SendOptions> fill_cert_passphrases_async(SendOptions options) {
  if (std::none_of(options.clientCerts.begin(), options.clientCerts.end(), wants_stored_passphrase)) {
    co_return options;
  }
  // The lambda owns the options while the pool runs it; fill_cert_passphrases takes a copy and
  // returns that one filled.
  auto fill = [options = std::move(options)] { return fill_cert_passphrases(options); };
  co_return co_await run_blocking(std::move(fill));
}

}  // namespace halvero
