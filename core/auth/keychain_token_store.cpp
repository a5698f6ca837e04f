/*
 * Adapts three replaceable keychain functions to the token store interface, turning tokens into
 * JSON text on saving and back on loading. No token is held here, so each load asks the keychain
 * again.
 */
#include "core/auth/keychain_token_store.hpp"

#include <utility>

namespace halvero {
namespace {

class KeychainTokenStore final : public TokenStore {
 public:
  explicit KeychainTokenStore(KeychainCalls calls) : calls_(std::move(calls)) {}

  std::optional<Token> load_token(const std::string& key) override {
    auto stored = calls_.read(key);
    // The first test catches a failed read, the second a read that found no entry.
    if (!stored || !*stored) return std::nullopt;
    return token_from_json(**stored);
  }

  void save_token(const std::string& key, const Token& token) override {
    // A token that cannot be kept lives in memory until the program ends.
    (void)calls_.write(key, token_to_json(token));
  }

  Status<> delete_token(const std::string& key) override {
    auto removed = calls_.remove(key);
    if (!removed) return fail(std::move(removed).error().description);
    return ok_unit;
  }

 private:
  KeychainCalls calls_;
};

}  // namespace

std::shared_ptr<TokenStore> keychain_token_store(KeychainCalls calls) {
  return std::make_shared<KeychainTokenStore>(std::move(calls));
}

}  // namespace halvero
