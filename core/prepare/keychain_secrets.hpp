// The user's named secrets and client-certificate passphrases in the desktop keychain, all
// under the service "Halvero": what the keychain commands store, and the passphrases a send
// takes from there before it is prepared.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/model/send_options.hpp"
#include "core/prepare/keychain.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero {

// Stores `value` under the account `name`, replacing an older value. Fails with the keychain's
// description.
Status<> secret_set(std::string_view name, std::string_view value);
// Removes the entry; one that does not exist counts as removed. Fails with the keychain's
// description.
Status<> secret_delete(std::string_view name);
// Whether the entry can be read; false for a missing entry and for every keychain failure.
bool secret_exists(std::string_view name);

// "client-cert:" followed by the host exactly as written.
std::string cert_passphrase_account(std::string_view host);
// Stores the passphrase of the host's client certificate, or removes it when it is empty.
Status<> cert_passphrase_set(std::string_view host, std::string_view passphrase);

using KeychainLookup = std::function<Result<std::optional<std::string>, KeychainError>(std::string_view account)>;

// Whether the entry is a PKCS#12 file (pfx not blank) without a passphrase of its own, the only
// kind whose passphrase is looked up.
bool wants_stored_passphrase(const ClientCert& cert);

// The options with each such entry's passphrase taken from the keychain entry
// "client-cert:{host}" when there is one. Never fails: without an entry, or when the keychain
// fails, the passphrase stays absent and loading the certificate reports what follows.
SendOptions fill_cert_passphrases(SendOptions options, const KeychainLookup& lookup = keychain_read);

// fill_cert_passphrases on the runtime's blocking pool, and only when some entry wants a
// passphrase; otherwise the options come back at once.
Task<SendOptions> fill_cert_passphrases_async(SendOptions options);

}  // namespace halvero
