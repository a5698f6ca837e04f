// OAuth 2 tokens kept in the desktop keychain: one entry per token-cache key (the account name)
// under the service "Halvero", holding the token's stored JSON form.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/token.hpp"
#include "core/prepare/keychain.hpp"

namespace halvero {

// The three keychain calls the store makes; the desktop keychain by default.
struct KeychainCalls {
  std::function<Result<std::optional<std::string>, KeychainError>(std::string_view account)> read = keychain_read;
  std::function<Status<KeychainError>(std::string_view account, std::string_view value)> write = keychain_write;
  std::function<Status<KeychainError>(std::string_view account)> remove = keychain_delete;
};

// Loading gives none for a missing entry, a keychain failure or a text that is not a token;
// saving drops every failure; deleting fails with the keychain's description (a missing entry
// counts as deleted).
std::shared_ptr<TokenStore> keychain_token_store(KeychainCalls calls = {});

}  // namespace halvero
