// OAuth 2 tokens: the record, its stored JSON form, the persistent store behind the token cache,
// the cache itself, and how a token goes onto a request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/base/result.hpp"
#include "core/json/decode.hpp"
#include "core/model/model.hpp"

namespace halvero {

struct Token {
  std::string access_token;
  std::string token_type;
  // Whole seconds since the Unix epoch; absent when the server gave no lifetime.
  std::optional<std::uint64_t> expires_at;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;

  bool operator==(const Token&) const = default;
};

// Where tokens outlive the program (the desktop keychain in the application). Implementations
// are safe to call from any thread and may take time; loading and saving report no failure.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The token stored under `key`; nullopt when there is none or it cannot be read or parsed.
  virtual std::optional<Token> load_token(const std::string& key) = 0;
  virtual void save_token(const std::string& key, const Token& token) = 0;
  // Removes the entry; a missing one counts as removed. Fails with the store's description,
  // which only an explicit forget reports.
  virtual Status<> delete_token(const std::string& key) = 0;
};

// The process's OAuth 2 tokens in memory, written through to `store`. `mutex` guards `tokens`
// and is held only for a map operation, never across a store call or a wait.
struct TokenCache {
  explicit TokenCache(std::shared_ptr<TokenStore> token_store) : store(std::move(token_store)) {}

  const std::shared_ptr<TokenStore> store;  // may be null (no persistence)
  std::mutex mutex;
  std::unordered_map<std::string, Token> tokens;
};

// "oauth2-" and the first 24 lower-case hexadecimal digits of the SHA-256 of the settings grant,
// token_url, auth_url, client_id, scope, audience and username (each trimmed, empty when
// missing) joined by "|". Secrets and placement settings do not change the key.
std::string token_cache_key(const StringMap& params);

// The token under `key`: the memory copy, else the store's (which is then remembered).
std::optional<Token> token_cache_get(TokenCache& cache, const std::string& key);
// Remembers the token and writes it through to the store.
void token_cache_put(TokenCache& cache, const std::string& key, const Token& token);
// Drops the token from memory, then from the store; a missing one is no failure. Fails with the
// store's description when it cannot delete (the memory copy is gone all the same).
Status<> token_cache_forget(TokenCache& cache, const std::string& key);

// Puts the token on the request: in the query under token_param ("access_token") when token_in
// is exactly "query", else as the Authorization header "{prefix} {token}" (trimmed), the prefix
// being token_prefix or the token type ("Bearer" for any letter case of bearer).
void apply_oauth2_token(RequestSpec& request, const StringMap& params, const Token& token);

// The stored form: {"accessToken","tokenType","expiresAt","refreshToken","scope"} in that order,
// compact, absent values as null.
std::string token_to_json(const Token& token);
// Reads the stored form back, members in any order and unknown ones ignored. None when the text
// is not one JSON object, lacks accessToken or tokenType, repeats one of the five members, or
// holds a value of the wrong type (expiresAt must be a whole number from 0 to 2^64 - 1).
std::optional<Token> token_from_json(std::string_view text);

}  // namespace halvero
