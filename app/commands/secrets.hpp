// The keychain commands: the user's named secrets and client-certificate passphrases, stored
// under the service "Halvero". Each runs at once on the calling thread and blocks it until the
// keychain answers.
#pragma once

#include <string>

#include "app/answer.hpp"
#include "app/dispatcher.hpp"

namespace halvero::app {

// Whether the keychain holds `name`; false also when the keychain fails. Never rejects.
Answer secret_exists(DispatchContext& context, std::string name);
// Stores `value` under `name`; answers null or rejects with the keychain's description.
Answer secret_set(DispatchContext& context, std::string name, std::string value);
// Removes `name` (a missing entry counts as removed); answers null or rejects with the
// keychain's description.
Answer secret_delete(DispatchContext& context, std::string name);
// Stores the passphrase under "client-cert:{host}", or removes that entry when it is empty;
// answers null or rejects with the keychain's description.
Answer cert_passphrase_set(DispatchContext& context, std::string host, std::string passphrase);

}  // namespace halvero::app
