// OAuth 2 tokens for a set of settings: the cached token while it is fresh, else a refresh,
// else the grant the settings name (client credentials, password, or the browser sign-in of
// the authorization code). Every token obtained is kept in the token cache.
#pragma once

#include <chrono>
#include <memory>

#include "core/auth/authenticated_send.hpp"
#include "core/auth/sign_in.hpp"
#include "core/auth/token.hpp"
#include "core/base/result.hpp"
#include "core/model/model.hpp"
#include "core/model/send_options.hpp"
#include "core/prepare/auth_error.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero {

// What the token flows share across the process: the browser opener, the token cache and how
// long a browser sign-in may take.
struct OAuth2Context {
  UrlOpener open_url;
  std::shared_ptr<TokenCache> cache;
  std::chrono::seconds sign_in_wait{180};
};

// A cached token counts as expired this many seconds before its expiry.
inline constexpr std::uint64_t kFreshnessMarginSecs = 30;

// A token for the auth's settings. Without `force`, a cached token that does not expire within
// the margin is returned as it is. Otherwise a refresh token (the cached token's, else the
// refresh_token setting; never with grant client_credentials) is tried first: a failed refresh
// forgets the cached token and falls back to the grant, unless the grant is refresh_token, whose
// failure is the answer. Grants: client_credentials (the default), password, authorization_code,
// refresh_token; another fails with "OAuth 2 grant {} isn't supported (authorization_code,
// client_credentials, password, refresh_token)". Other failures are those of request_token and
// browser_sign_in, and MissingParam("OAuth 2 password", username or password) or
// ("OAuth 2 refresh", "refresh_token").
Task<Result<Token, AuthError>> oauth2_get_token(const Auth& auth, const SendOptions& options,
                                                const OAuth2Context& context, bool force);

// The send's OAuth 2 hook over oauth2_get_token and apply_oauth2_token.
std::shared_ptr<OAuth2Tokens> oauth2_tokens(OAuth2Context context);

}  // namespace halvero
