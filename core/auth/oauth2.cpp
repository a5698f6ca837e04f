/*
 * Obtains OAuth 2 tokens by falling through three steps, cache, refresh and grant, and stops at
 * the first that gives one. All steps of a call share one cache key computed from the settings, so
 * a token stored by one send serves later ones with equal settings. run_grant leaves the cache
 * alone; storing and forgetting happen in oauth2_get_token. The class at the end only carries the
 * context to these functions.
 */
#include "core/auth/oauth2.hpp"

#include <utility>

#include "core/auth/auth_params.hpp"
#include "core/auth/token_request.hpp"
#include "core/prepare/vars.hpp"

namespace halvero {
namespace {

// A token without an expiry stays fresh. At now = 1000 an expiry of 1030 is stale and 1031 is
// fresh; adding the margin to now avoids the unsigned wrap that subtracting it from a tiny expiry
// would cause.
bool is_fresh(const Token& token, std::uint64_t now) {
  return !token.expires_at || *token.expires_at > now + kFreshnessMarginSecs;
}

void add_scope(TokenForm& form, const StringMap& params) {
  if (auto scope = auth_param(params, "scope")) form.emplace_back("scope", std::move(*scope));
}

Task<Result<Token, AuthError>> run_grant(const StringMap& params, const SendOptions& options,
                                         const OAuth2Context& context) {
  const std::string grant = auth_param(params, "grant").value_or("client_credentials");
  if (grant == "client_credentials") {
    TokenForm form = {{"grant_type", "client_credentials"}};
    add_scope(form, params);
    co_return co_await request_token(std::move(form), params, options);
  }
  if (grant == "password") {
    auto username = require_param(params, "username", "OAuth 2 password");
    if (!username) co_return fail(std::move(username).error());
    auto password = require_param(params, "password", "OAuth 2 password");
    if (!password) co_return fail(std::move(password).error());
    TokenForm form = {{"grant_type", "password"}, {"username", *username}, {"password", *password}};
    add_scope(form, params);
    co_return co_await request_token(std::move(form), params, options);
  }
  if (grant == "authorization_code") {
    co_return co_await browser_sign_in(params, options, context.open_url, context.sign_in_wait);
  }
  // Reached only when neither the cache nor the settings held a refresh token, because
  // oauth2_get_token answers a failed refresh for this grant itself.
  if (grant == "refresh_token") co_return fail(AuthError::missing_param("OAuth 2 refresh", "refresh_token"));
  co_return fail(AuthError::message("OAuth 2 grant " + grant +
                                    " isn't supported (authorization_code, client_credentials, password, "
                                    "refresh_token)"));
}

class CachedOAuth2Tokens final : public OAuth2Tokens {
 public:
  explicit CachedOAuth2Tokens(OAuth2Context context) : context_(std::move(context)) {}

  Task<Result<Token, AuthError>> get_token(const Auth& auth, const SendOptions& options, bool force) override {
    // The task refers to auth, options and context_ rather than copying them, so they and this
    // object must outlive it.
    return oauth2_get_token(auth, options, context_, force);
  }
  void apply_token(RequestSpec& request, const StringMap& params, const Token& token) override {
    apply_oauth2_token(request, params, token);
  }

 private:
  OAuth2Context context_;
};

}  // namespace

Task<Result<Token, AuthError>> oauth2_get_token(const Auth& auth, const SendOptions& options,
                                                const OAuth2Context& context, bool force) {
  const StringMap& params = auth.params;
  // The context must hold a cache; the pointer is not tested.
  TokenCache& cache = *context.cache;
  const std::string key = token_cache_key(params);
  const std::uint64_t now = unix_now_secs();

  std::optional<Token> kept;
  if (!force) {
    kept = token_cache_get(cache, key);
    if (kept && is_fresh(*kept, now)) co_return *kept;
  }
  // With force this is the first lookup, made for the refresh token alone.
  if (!kept) kept = token_cache_get(cache, key);

  std::optional<std::string> refresh = kept && kept->refresh_token ? kept->refresh_token
                                                                   : auth_param(params, "refresh_token");
  const std::optional<std::string> grant = auth_param(params, "grant");
  if (refresh && grant != "client_credentials") {
    TokenForm form = {{"grant_type", "refresh_token"}, {"refresh_token", *refresh}};
    add_scope(form, params);
    auto refreshed = co_await request_token(std::move(form), params, options);
    if (refreshed) {
      // A server may leave the refresh token out when the old one stays valid; without this line
      // the cache would lose it.
      if (!refreshed->refresh_token) refreshed->refresh_token = std::move(refresh);
      token_cache_put(cache, key, *refreshed);
      co_return std::move(*refreshed);
    }
    if (grant == "refresh_token") co_return fail(std::move(refreshed).error());
    // A refresh token the server no longer takes is worth nothing: the grant starts afresh.
    // Whether the keychain copy went too is not this send's concern.
    (void)token_cache_forget(cache, key);
  }

  auto granted = co_await run_grant(params, options, context);
  // A failed grant stores nothing, so after a forced call without a refresh token the older cached
  // token is still there.
  if (granted) token_cache_put(cache, key, *granted);
  co_return granted;
}

std::shared_ptr<OAuth2Tokens> oauth2_tokens(OAuth2Context context) {
  return std::make_shared<CachedOAuth2Tokens>(std::move(context));
}

}  // namespace halvero
