/*
 * Reports on, renews or drops the token kept for a request, and reduces it to a summary that holds
 * neither the access token nor the refresh token. Both commands fill the templates in the auth
 * settings first, because the cache key is computed from the filled values, just as
 * oauth2_get_token computes it; a key from the raw templates would point at another entry.
 */
#include "core/auth/oauth2_commands.hpp"

#include <utility>

#include "core/json/json.hpp"
#include "core/prepare/vars.hpp"

namespace halvero {

TokenStatus token_status(const std::optional<Token>& token) {
  if (!token) return {};
  return {true, token->expires_at, token->scope, token->refresh_token.has_value()};
}

std::string token_status_json(const TokenStatus& status) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("hasToken").boolean(status.has_token);
  writer.key("expiresAt");
  if (status.expires_at) {
    writer.number(*status.expires_at);
  } else {
    writer.null();
  }
  // The pointer is null for an absent scope and otherwise points into `status`.
  writer.key("scope").optional_string(status.scope ? &*status.scope : nullptr);
  writer.key("hasRefresh").boolean(status.has_refresh);
  writer.end_object();
  return out;
}

TokenStatus oauth_status(const RequestSpec& spec, const Variables& variables, TokenCache& cache) {
  if (!spec.auth) return {};
  const Auth auth = resolve_params(*spec.auth, variables);
  return token_status(token_cache_get(cache, token_cache_key(auth.params)));
}

Task<Result<TokenStatus>> oauth_token(const RequestSpec& spec, const Variables& variables, const SendOptions& options,
                                      bool forget, const OAuth2Context& context) {
  if (!spec.auth) co_return fail("This request has no OAuth 2 settings");
  const Auth auth = resolve_params(*spec.auth, variables);
  if (forget) {
    // The user asked for the token to go: a keychain copy that stays must not pass for gone.
    if (auto forgotten = token_cache_forget(*context.cache, token_cache_key(auth.params)); !forgotten) {
      co_return fail(std::move(forgotten).error());
    }
    co_return TokenStatus{};
  }
  // The task refers to the local `auth`, so it has to be awaited within this function.
  auto token = co_await oauth2_get_token(auth, options, context, true);
  if (!token) co_return fail(token.error().text());
  co_return token_status(*token);
}

}  // namespace halvero
