/*
 * Sends a request with its auth applied and retries at most once after a 401. send_with_auth
 * copies the job's request, lets apply_auth add what can be added up front, then hands digest and
 * oauth2 to their own coroutines and sends the other kinds directly. Digest has to send first,
 * because its answer is computed from the server's challenge; OAuth 2 gets a token before its
 * first send and asks for a fresh one if that is refused. Auth failures become engine errors
 * through auth_error_result.
 */
#include "core/auth/authenticated_send.hpp"

#include <algorithm>
#include <utility>

#include "core/auth/auth_kinds.hpp"
#include "core/auth/auth_params.hpp"
#include "core/auth/digest.hpp"
#include "core/base/text.hpp"
#include "core/base/white_space.hpp"
#include "core/engine/send_loop.hpp"
#include "core/url/url.hpp"

namespace halvero {
namespace {

using SendResult = Result<ResponseData, EngineError>;

// Built bytes win over the body text even when they are empty, matching what is sent. The view
// points into the job, so the job must outlive it; send_with_auth keeps the job in its own frame
// across the awaits.
std::string_view signing_body(const SendJob& job) {
  if (job.body_bytes) return *job.body_bytes;
  if (job.request.body) return *job.request.body;
  return {};
}

// The first WWW-Authenticate header that offers Digest.
const KeyValue* digest_challenge(const ResponseData& response) {
  const auto found = std::find_if(response.headers.begin(), response.headers.end(), [](const KeyValue& header) {
    if (!equal_ignoring_ascii_case(header.name, "www-authenticate")) return false;
    const std::string_view value = trim_start(header.value);
    // Compares only the first six characters, without regard to case, so "Digest realm=..."
    // matches and "Basic realm=..." does not.
    return value.size() >= 6 && equal_ignoring_ascii_case(value.substr(0, 6), "digest");
  });
  return found == response.headers.end() ? nullptr : &*found;
}

bool has_enabled_host_header(const RequestSpec& request) {
  return std::any_of(request.headers.begin(), request.headers.end(), [](const KeyValue& header) {
    return header.enabled && equal_ignoring_ascii_case(trim_white_space(header.name), "host");
  });
}

// The request is taken by value because the answer is added to its headers for the second send.
Task<SendResult> send_digest(const SendJob& job, RequestSpec request, std::string_view body, ProgressSink& progress) {
  SendResult first = co_await send_http_request(request, job.body_bytes, job.options, progress);
  if (!first) co_return first;
  const KeyValue* challenge = digest_challenge(*first);
  // Both a Digest challenge and a 401 are needed; any other response is already the final result.
  if (challenge == nullptr || first->status != 401) co_return first;
  auto url = Url::parse(request.url);
  if (!url) co_return fail(auth_error_result(AuthError::message(url.error())));
  const StringMap& params = request.auth->params;
  // The hash covers the path and query, not the full url, and the method in capitals. Missing
  // credentials are hashed as empty strings, and each call draws a new client nonce.
  auto answer = digest_authorization(challenge->value, ascii_upper(request.method), url->path_and_query(),
                                     auth_param(params, "username").value_or(""),
                                     auth_param(params, "password").value_or(""), random_alnum(16), body);
  if (!answer) co_return fail(auth_error_result(answer.error()));
  set_header(request.headers, "Authorization", std::move(*answer));
  // This result is returned whatever its status, so wrong credentials give the second 401 back and
  // don't loop.
  co_return co_await send_http_request(request, job.body_bytes, job.options, progress);
}

// Relies on the caller having checked that job.oauth2 isn't null.
Task<SendResult> send_oauth2(const SendJob& job, RequestSpec request, ProgressSink& progress) {
  const Auth& auth = *job.request.auth;
  auto token = co_await job.oauth2->get_token(auth, job.options, false);
  if (!token) co_return fail(auth_error_result(token.error()));
  job.oauth2->apply_token(request, auth.params, *token);
  SendResult first = co_await send_http_request(request, job.body_bytes, job.options, progress);
  if (!first || first->status != 401) co_return first;
  auto fresh = co_await job.oauth2->get_token(auth, job.options, true);
  // If no new token can be had, or it is the same one, a second send would gain nothing, so the
  // caller gets the original 401 response and not a token error.
  if (!fresh || fresh->access_token == token->access_token) co_return first;
  // Starts again from the job's request, which never had a token applied, so nothing of the
  // refused token is carried over.
  RequestSpec again = job.request;
  job.oauth2->apply_token(again, auth.params, *fresh);
  co_return co_await send_http_request(again, job.body_bytes, job.options, progress);
}

}  // namespace

EngineError auth_error_result(const AuthError& error) {
  return error_without_connection(phase_word::invalid, codes::eauth, error.text());
}

Task<SendResult> send_with_auth(SendJob job, ProgressSink& progress) {
  const std::optional<Auth>& auth = job.request.auth;
  if (!auth || auth->kind == "inherit" || auth->kind == "none") {
    co_return co_await send_http_request(job.request, job.body_bytes, job.options, progress);
  }
  // Work is done on a copy; job.request stays as given for the OAuth 2 retry and for the views and
  // references into the job.
  RequestSpec request = job.request;
  const std::string_view body = signing_body(job);
  if (auto applied = apply_auth(request, body, *auth, std::chrono::system_clock::now()); !applied) {
    co_return fail(auth_error_result(applied.error()));
  }
  if (auth->kind == "oauth2") {
    if (!job.oauth2) co_return fail(auth_error_result(AuthError::message("OAuth 2 is not available in this build yet")));
    co_return co_await send_oauth2(job, std::move(request), progress);
  }
  if (auth->kind == "digest") co_return co_await send_digest(job, std::move(request), body, progress);
  // Over HTTP/2 the engine sends the URL's authority and drops a Host header, so a signature
  // over the user's Host value could never verify there.
  if (auth->kind == "aws" && has_enabled_host_header(request)) job.options.http2 = false;
  co_return co_await send_http_request(request, job.body_bytes, job.options, progress);
}

}  // namespace halvero
