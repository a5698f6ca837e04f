// The bodies of the OAuth 2 commands: whether a token is kept for a request's settings, and
// getting a new one at once or throwing the kept one away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/auth/oauth2.hpp"
#include "core/auth/token.hpp"
#include "core/base/result.hpp"
#include "core/json/decode.hpp"
#include "core/model/model.hpp"
#include "core/prepare/vars.hpp"
#include "core/model/send_options.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero {

struct TokenStatus {
  bool has_token = false;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::string> scope;
  bool has_refresh = false;

  bool operator==(const TokenStatus&) const = default;
};

// The status of a token, or the empty status.
TokenStatus token_status(const std::optional<Token>& token);
// {"hasToken","expiresAt","scope","hasRefresh"}, absent values as null.
std::string token_status_json(const TokenStatus& status);

// The token kept for the request's auth settings with their templates filled from `variables`
// (secret references are not resolved), from memory or the store. Expiry is not judged. The
// empty status for a request without auth.
TokenStatus oauth_status(const RequestSpec& spec, const Variables& variables, TokenCache& cache);

// `variables` are already free of secret references. Fails with "This request has no OAuth 2
// settings" for a request without auth (whatever its kind, the settings are used as OAuth 2
// settings). With `forget`, drops the kept token from memory and the store and answers the
// empty status; a store that cannot delete fails the command with its description. Otherwise
// gets a token with force on (a refresh, or the grant) and answers its status, or fails with the
// AuthError's text.
Task<Result<TokenStatus>> oauth_token(const RequestSpec& spec, const Variables& variables, const SendOptions& options,
                                      bool forget, const OAuth2Context& context);

}  // namespace halvero
