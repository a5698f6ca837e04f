/*
 * Builds the POST to a token endpoint, sends it and turns the answer into a Token. request_token
 * runs the chain: token_request_spec completes the form and the headers, the engine sends the
 * request, and read_token_answer judges status and body. The first step that fails ends the chain
 * with an AuthError. The current time is passed into read_token_answer, so its result depends on
 * its arguments alone.
 */
#include "core/auth/token_request.hpp"

#include <charconv>
#include <limits>

#include "core/auth/auth_params.hpp"
#include "core/base/base64.hpp"
#include "core/engine/send_loop.hpp"
#include "core/engine/timing.hpp"
#include "core/prepare/vars.hpp"
#include "core/url/url.hpp"

namespace halvero {
namespace {

std::string form_text(const TokenForm& form) {
  FormPairs pairs(form.begin(), form.end());
  return form_urlencoded_serialize(pairs);
}

// The answer's members: a JSON object's, none for other JSON, or the form pairs of a body that
// is not JSON (none when it has no pair at all).
std::optional<Json> answer_members(std::string_view text) {
  // Only text that fails to parse as JSON is tried as a form. JSON such as [1] gives an empty
  // object, so with status 200 it ends in the error about the missing access_token.
  if (auto parsed = parse_json(text)) {
    if (parsed->is_object()) return std::move(*parsed);
    return Json::object();
  }
  const FormPairs pairs = form_urlencoded_parse(text);
  if (pairs.empty()) return std::nullopt;
  Json members = Json::object();
  // Form values are all stored as strings, which is why expires_in_seconds must accept digits in a
  // string. Of a repeated name the last value stays.
  for (const auto& [name, value] : pairs) members[name] = value;
  return members;
}

const Json* member(const Json& members, const char* name) {
  const auto found = members.find(name);
  // The pointer leads into `members` and is valid only as long as that object is neither changed
  // nor destroyed.
  return found == members.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Json& members, const char* name) {
  const Json* value = member(members, name);
  // A member of another type is treated as missing: a numeric access_token is reported as absent,
  // and a null token_type falls back to "Bearer".
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The first `count` characters (not bytes) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
    // Step over the first byte, then over its continuation bytes (10xxxxxx), so that the cut never
    // splits a character: for C3 A9 41 and a count of 1, `at` ends at 2.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left above `a`, since a + b itself could wrap: with `a` 5 below the
  // maximum and b = 10, 10 > 5 gives the maximum.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

Result<RequestSpec, AuthError> token_request_spec(TokenForm form, const StringMap& params) {
  auto url = require_param(params, "token_url", "OAuth 2");
  if (!url) return fail(std::move(url).error());
  const std::string id = auth_param(params, "client_id").value_or("");
  const std::string secret = auth_param(params, "client_secret").value_or("");
  const bool basic = auth_param(params, "client_auth") == "basic";
  // The secret goes into the body only together with an id; Basic mode sends the header even when
  // both are empty.
  if (!basic && !id.empty()) {
    form.emplace_back("client_id", id);
    if (!secret.empty()) form.emplace_back("client_secret", secret);
  }
  if (auto audience = auth_param(params, "audience")) form.emplace_back("audience", std::move(*audience));

  RequestSpec request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded", true});
  request.headers.push_back({"Accept", "application/json", true});
  if (basic) {
    // Each half is encoded before joining, so a colon inside the id can't pass for the separator:
    // id "a:b" and secret "c" give "a%3Ab:c".
    const std::string credentials = percent_encode_unreserved(id) + ":" + percent_encode_unreserved(secret);
    request.headers.push_back({"Authorization", "Basic " + encode_base64(credentials), true});
  }
  request.body = form_text(form);
  return request;
}

// `form` is moved into the coroutine, but `params` and `options` stay references, so the caller
// must keep both alive while the task runs.
Task<Result<Token, AuthError>> request_token(TokenForm form, const StringMap& params, const SendOptions& options) {
  auto request = token_request_spec(std::move(form), params);
  if (!request) co_return fail(std::move(request).error());
  auto sent = co_await send_http_request(*request, std::nullopt, options, ignore_progress());
  if (!sent) co_return fail(AuthError::token_request_failed(sent.error().code + ": " + sent.error().message));
  // The clock is read after the answer has arrived, so the lifetime counts from then and not from
  // the sending.
  co_return read_token_answer(sent->status, sent->bodyText.value_or(""), unix_now_secs());
}

Result<Token, AuthError> read_token_answer(std::uint16_t status, std::string_view body, std::uint64_t now) {
  const std::string code = std::to_string(status);
  std::optional<Json> members = answer_members(body);
  if (!members) {
    return fail(AuthError::token_request_failed("HTTP " + code + " with a body that isn't JSON: " +
                                                first_characters(body, 200)));
  }
  // The mere presence of "error" is enough, even with status 200 or a null value. Status 400 with
  // error "invalid_grant" and description "expired" reads "HTTP 400: invalid_grant (expired)".
  if (status >= 400 || members->contains("error")) {
    std::string cause = "HTTP " + code + ": " + string_member(*members, "error").value_or("error");
    if (auto description = string_member(*members, "error_description"); description && !description->empty()) {
      cause += " (" + *description + ")";
    }
    return fail(AuthError::token_request_failed(std::move(cause)));
  }
  auto access = string_member(*members, "access_token");
  if (!access) return fail(AuthError::token_request_failed("The response has no access_token"));
  Token token;
  token.access_token = std::move(*access);
  token.token_type = string_member(*members, "token_type").value_or("Bearer");
  // A missing or unreadable expires_in leaves expires_at absent and doesn't fail the token.
  if (auto lifetime = expires_in_seconds(member(*members, "expires_in"))) {
    token.expires_at = saturating_add(now, *lifetime);
  }
  token.refresh_token = string_member(*members, "refresh_token");
  token.scope = string_member(*members, "scope");
  return token;
}

std::optional<std::uint64_t> expires_in_seconds(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (!value->is_string()) return std::nullopt;
  std::string_view text = value->get_ref<const std::string&>();
  // from_chars takes no leading "+", so one is removed here; "++5" and "-5" still fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The check of `end` rejects trailing text such as "3600s"; `error` covers overflow and text
  // without leading digits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return seconds;
}

}  // namespace halvero
