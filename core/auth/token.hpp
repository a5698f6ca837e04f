// OAuth 2 tokens, the persistent store behind the token cache, and the cache itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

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
// are safe to call from any thread and may take time; failures are not reported.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The token stored under `key`; nullopt when there is none or it cannot be read or parsed.
  virtual std::optional<Token> load_token(const std::string& key) = 0;
  virtual void save_token(const std::string& key, const Token& token) = 0;
  virtual void delete_token(const std::string& key) = 0;
};

// The process's OAuth 2 tokens in memory, written through to `store`. `mutex` guards `tokens`
// and is held only for a map operation, never across a store call or a wait.
struct TokenCache {
  explicit TokenCache(std::shared_ptr<TokenStore> token_store) : store(std::move(token_store)) {}

  const std::shared_ptr<TokenStore> store;  // may be null (no persistence)
  std::mutex mutex;
  std::unordered_map<std::string, Token> tokens;
};

}  // namespace halvero
