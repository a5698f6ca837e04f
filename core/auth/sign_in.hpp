// The authorization-code sign-in of a desktop program: a loopback listener on 127.0.0.1, the
// authorization URL with a state and a PKCE challenge opened in the user's browser, the wait
// for the browser to come back with a code, the small answer pages, and the code's exchange.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/auth/token.hpp"
#include "core/base/result.hpp"
#include "core/model/model.hpp"
#include "core/model/send_options.hpp"
#include "core/prepare/auth_error.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero {

// Opens a URL in the user's browser and returns once the opener has finished; fails with a
// sentence for the user.
using UrlOpener = std::function<Status<>(std::string url)>;

// Signs the user in through the browser and exchanges the code with request_token.
//
// Fails with MissingParam("OAuth 2 authorization code", auth_url or client_id); with
// Message("OAuth 2: bad auth_url: {reason}") when auth_url does not parse or is not an http or
// https URL (nothing is opened then); and with SignInFailed for: "couldn't listen on
// 127.0.0.1:{port}: {reason}", the opener's own text, "no sign-in after {wait} s", the
// redirect's "{error} {error_description}", and "the state in the redirect didn't match". The
// listener lives only inside the call and answers one connection at a time.
Task<Result<Token, AuthError>> browser_sign_in(const StringMap& params, const SendOptions& options,
                                               const UrlOpener& open_url, std::chrono::seconds wait);

// The redirect_port setting as a port: a decimal number up to 65535, "+" allowed in front;
// 0 (any free port) when absent or anything else.
std::uint16_t redirect_port(const StringMap& params);

// Base64url without padding of the SHA-256 of the verifier (PKCE, method S256).
std::string pkce_challenge(std::string_view verifier);

// The authorization URL: auth_url with response_type, client_id, redirect_uri, state, scope and
// audience when set, and the PKCE pair when `challenge` is given, added after its own query.
Result<std::string, AuthError> authorization_url(const StringMap& params, std::string_view client_id,
                                                 std::string_view redirect_uri, std::string_view state,
                                                 const std::optional<std::string>& challenge);

// What one browser request to the listener decides.
struct RedirectCode {
  std::string code;
};
struct RedirectError {
  std::string text;  // "{error} {error_description}"
};
struct StateMismatch {};
using RedirectOutcome = std::variant<RedirectCode, RedirectError, StateMismatch>;

struct RedirectAnswer {
  std::string reply;                       // the whole HTTP answer for the browser
  std::optional<RedirectOutcome> outcome;  // none: not a redirect, the wait goes on
};

// Reads the bytes of one browser request (the query of its request target) against the state
// of the sign-in: a request without code and error is answered 404 and changes nothing;
// anything else ends the wait, with the success page only for a code under the right state.
RedirectAnswer answer_redirect(std::string_view request, std::string_view state);

}  // namespace halvero
