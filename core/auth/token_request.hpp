// One call of an OAuth 2 token endpoint: the grant's form completed with the client
// credentials and the audience, POSTed to token_url through the engine, and the answer (JSON
// or form-encoded) read into a Token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/auth/token.hpp"
#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/model/model.hpp"
#include "core/model/send_options.hpp"
#include "core/prepare/auth_error.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero {

// The grant's own pairs, grant_type first, in the order they go on the wire.
using TokenForm = std::vector<std::pair<std::string, std::string>>;

// The request that request_token sends: POST token_url with the form body, Content-Type and
// Accept headers, and in Basic mode (client_auth exactly "basic") the client's Authorization
// header instead of client_id and client_secret in the body. Fails with MissingParam("OAuth 2",
// "token_url") when the token URL is missing or blank.
Result<RequestSpec, AuthError> token_request_spec(TokenForm form, const StringMap& params);

// Sends the token request with `options` (no phase events) and reads the answer. Failures, all
// TokenRequestFailed: "{code}: {message}" of an engine error; "HTTP {status}: {error}{ (description)}"
// for a status of 400 or more or an "error" member; "HTTP {status} with a body that isn't JSON:
// {first 200 characters}" when the body is neither JSON nor form pairs; "The response has no
// access_token".
Task<Result<Token, AuthError>> request_token(TokenForm form, const StringMap& params, const SendOptions& options);

// Reads a response body (JSON object, or form pairs) into a token, as request_token does after
// the send; `now` is the clock used for expires_in.
Result<Token, AuthError> read_token_answer(std::uint16_t status, std::string_view body, std::uint64_t now);

// A whole number of seconds: a JSON integer from 0 to 2^64 - 1, or a string of decimal digits
// with an optional leading "+" that fits 64 bits. Anything else is none.
std::optional<std::uint64_t> expires_in_seconds(const Json* value);

}  // namespace halvero
