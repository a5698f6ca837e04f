/*
 * Runs the two token commands on the AuthState in the dispatch context, which also holds the cache
 * that the status is read from. The status call answers directly; the token task completes the
 * send options, resolves secrets with them, and then asks for the token, stopping at the first
 * failure with its text.
 */
#include "app/commands/oauth.hpp"

#include <utility>

#include "core/auth/oauth2_commands.hpp"
#include "core/prepare/keychain_secrets.hpp"
#include "core/prepare/secret_refs.hpp"

namespace halvero::app {

OAuth2Context oauth2_context(const AuthState& state) {
  return OAuth2Context{state.browser_opener, state.token_cache, state.sign_in_wait};
}

Answer oauth_status(DispatchContext& context, RequestSpec spec, StringMap variables) {
  return resolve_json(token_status_json(halvero::oauth_status(spec, variables, *context.states.auth_ctx->token_cache)));
}

Task<Answer> oauth_token(DispatchContext& context, RequestSpec spec, StringMap variables,
                         std::optional<SendOptions> options, bool forget) {
  SendOptions given = options ? std::move(*options) : default_send_options();
  const SendOptions send_options = co_await fill_cert_passphrases_async(std::move(given));
  auto secrets = co_await resolve_secret_refs(variables, send_options);
  if (!secrets) co_return reject_text(secrets.error().message);
  const OAuth2Context tokens = oauth2_context(*context.states.auth_ctx);
  // The spec is still the caller's, with only its variables replaced by the resolved ones. What is
  // passed here lives in this coroutine's frame, so it lasts until the await is over.
  auto status = co_await halvero::oauth_token(spec, secrets->variables, send_options, forget, tokens);
  if (!status) co_return reject_text(status.error());
  co_return resolve_json(token_status_json(*status));
}

}  // namespace halvero::app
