/*
 * Hands each command to the keychain function of the same name and turns its outcome into an
 * answer. No answer carries a stored value: it is true or false, null, or the failure's text.
 */
#include "app/commands/secrets.hpp"

#include "core/prepare/keychain_secrets.hpp"

namespace halvero::app {
namespace {

Answer null_or_reason(const Status<>& done) { return done ? resolve_null() : reject_text(done.error()); }

}  // namespace

Answer secret_exists(DispatchContext&, std::string name) {
  // The halvero:: prefix is needed: the bare name would find this command instead.
  return resolve_json(halvero::secret_exists(name) ? "true" : "false");
}

Answer secret_set(DispatchContext&, std::string name, std::string value) {
  return null_or_reason(halvero::secret_set(name, value));
}

Answer secret_delete(DispatchContext&, std::string name) { return null_or_reason(halvero::secret_delete(name)); }

Answer cert_passphrase_set(DispatchContext&, std::string host, std::string passphrase) {
  return null_or_reason(halvero::cert_passphrase_set(host, passphrase));
}

}  // namespace halvero::app
