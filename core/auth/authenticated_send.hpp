// The send task of `send_request`: applies the request's auth kind, sends through the engine,
// and sends once more when an HTTP Digest challenge or a stale OAuth 2 token was answered 401.
// Every send reports its phase timings to the same progress sink.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/response.hpp"
#include "core/engine/timing.hpp"
#include "core/model/model.hpp"
#include "core/model/send_options.hpp"
#include "core/auth/token.hpp"
#include "core/prepare/auth_error.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero {

// Where a send of the kind "oauth2" gets its token and how it puts it on the request.
class OAuth2Tokens {
 public:
  virtual ~OAuth2Tokens() = default;
  // A token for these settings; `force` skips a cached access token (a refresh token may
  // still be used).
  virtual Task<Result<Token, AuthError>> get_token(const Auth& auth, const SendOptions& options, bool force) = 0;
  virtual void apply_token(RequestSpec& request, const StringMap& params, const Token& token) = 0;
};

struct SendJob {
  RequestSpec request;  // resolved; its auth (after folder inheritance) is the kind applied
  SendOptions options;
  // The built body (a file or multipart body) sent instead of the request's body text.
  std::optional<std::string> body_bytes;
  // Null where OAuth 2 is not wired in: a send of the kind "oauth2" is then refused.
  std::shared_ptr<OAuth2Tokens> oauth2;
};

// The result of the last send made, or the error that stopped the task before or between
// sends: auth failures as auth_error_result, engine failures unchanged. A request without auth,
// or of the kind "inherit" or "none", is sent once as it is. An AWS request that carries its own
// Host header goes over HTTP/1.1, where that header is what the server receives and checks.
Task<Result<ResponseData, EngineError>> send_with_auth(SendJob job, ProgressSink& progress);

// Phase "invalid", code "EAUTH", the error's text, no host, port, address or timings.
EngineError auth_error_result(const AuthError& error);

}  // namespace halvero
