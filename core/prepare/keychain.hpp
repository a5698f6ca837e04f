// The desktop keychain: entries of the service "Halvero" in the Secret Service (GNOME Keyring,
// KWallet, ...) over the D-Bus session bus, one entry per account name.
//
// Every call blocks until the keychain answers. None prompts the user: a locked keyring is
// reported as locked instead of asking for its password, so no call waits on a dialog. A
// missing bus, a bus without a Secret Service and a keyring that cannot store are reported as
// the keychain being unavailable, within the bus's own time-outs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace halvero {

inline constexpr std::string_view kKeychainService = "Halvero";

struct KeychainError {
  enum class Kind {
    unaddressable,  // the account name cannot name an entry (not UTF-8, or holds a NUL)
    unavailable,    // no session bus, no Secret Service on it, or no default keyring
    locked,         // the keyring holding (or meant to hold) the entry is locked
    refused,        // any other failure the keychain reports
  };
  Kind kind;
  // A sentence for the user: "The desktop keychain is unavailable: there is no D-Bus session
  // bus", "The desktop keychain is unavailable: no Secret Service (such as GNOME Keyring) runs
  // on the session bus", "The desktop keychain is unavailable: it has no default keyring",
  // "The desktop keychain is locked", "Keychain entry names must be UTF-8 text without NUL
  // characters", or "The desktop keychain failed: " and the Secret Service's own message.
  std::string description;
};

// The stored text of the entry (service "Halvero", `account`), or none when there is no such
// entry.
Result<std::optional<std::string>, KeychainError> keychain_read(std::string_view account);

// Stores `value` under the account in the default keyring, replacing an older value.
Status<KeychainError> keychain_write(std::string_view account, std::string_view value);

// Removes the entry; an entry that does not exist counts as removed.
Status<KeychainError> keychain_delete(std::string_view account);

}  // namespace halvero
