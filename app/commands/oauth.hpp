// The OAuth 2 commands: `oauth_status` (at once) and `oauth_token` (a task), and the token
// context that sends share with them.
#pragma once

#include <optional>
#include <string>

#include "app/answer.hpp"
#include "app/dispatcher.hpp"
#include "app/states.hpp"
#include "core/auth/oauth2.hpp"
#include "core/json/decode.hpp"
#include "core/model/model.hpp"
#include "core/model/send_options.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero::app {

// The opener, token cache and sign-in wait of the managed AuthState, for the token flows.
OAuth2Context oauth2_context(const AuthState& state);

// The TokenStatus of the token kept for the request's settings; never fails.
Answer oauth_status(DispatchContext& context, RequestSpec spec, StringMap variables);

// Gets a new token at once (a refresh, or the grant: perhaps a browser sign-in) and answers its
// TokenStatus; with `forget`, drops the kept token instead and answers the empty status.
// Rejects with the failure's text.
Task<Answer> oauth_token(DispatchContext& context, RequestSpec spec, StringMap variables,
                         std::optional<SendOptions> options, bool forget);

}  // namespace halvero::app
