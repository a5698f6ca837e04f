/*
 * Writes credentials into an outgoing request according to the kind named in its auth settings.
 * apply_auth picks one helper by exact name; each helper reads its settings through auth_param and
 * require_param, works out the credential and then sets headers or extends the url. Required
 * settings are checked before the request is touched, so a missing one leaves it as it was. The
 * current time is passed in, and the AWS, OAuth 1 and WSSE helpers derive their timestamps from
 * that one value.
 */
#include "core/auth/auth_kinds.hpp"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/auth_params.hpp"
#include "core/auth/oauth1.hpp"
#include "core/base/base64.hpp"
#include "core/base/text.hpp"
#include "core/prepare/aws_signature.hpp"
#include "core/prepare/hashes.hpp"
#include "core/url/url.hpp"

namespace halvero {
namespace {

using std::chrono::system_clock;

// The required settings, in the order given; the first one missing is the failure.
Result<std::vector<std::string>, AuthError> require_params(const StringMap& params,
                                                           std::initializer_list<const char*> keys,
                                                           std::string_view label) {
  // Values come back in the order of the keys, so callers can pick them by position.
  std::vector<std::string> values;
  for (const char* key : keys) {
    auto value = require_param(params, key, label);
    if (!value) return fail(std::move(value).error());
    values.push_back(std::move(*value));
  }
  return values;
}

// Only the key is required. A blank value is sent as an empty string, and a missing or blank in=
// means header.
Status<AuthError> apply_api_key(RequestSpec& request, const StringMap& params) {
  auto required = require_params(params, {"key"}, "API key");
  if (!required) return fail(std::move(required).error());
  const std::string& key = (*required)[0];
  const std::string value = auth_param(params, "value").value_or("");
  const std::string in = auth_param(params, "in").value_or("header");
  if (in == "header") {
    set_header(request.headers, key, value);
  } else if (in == "query") {
    request.url = append_query_param(request.url, key, value);
  } else {
    // The value of in= is trimmed but compared with its case, so "Header" ends up here too.
    return fail(AuthError::message("API key auth: in= must be header or query, not " + in));
  }
  return ok_unit;
}

Status<AuthError> apply_aws(RequestSpec& request, std::string_view signing_body, const StringMap& params,
                            system_clock::time_point now) {
  // The order of this list fixes the positions used below: 0 is the access key, 1 the secret key,
  // 2 the service. Reordering it would hand the signer the wrong values without any error.
  auto required = require_params(params, {"access_key", "secret_key", "service"}, "AWS");
  if (!required) return fail(std::move(required).error());
  std::vector<std::string>& values = *required;
  // The list follows the member order of AwsCredentials, which is why values[2] comes after the
  // region. The region falls back to us-east-1, while a missing session token stays absent and is
  // not turned into an empty string.
  const AwsCredentials credentials{std::move(values[0]),
                                   std::move(values[1]),
                                   auth_param(params, "region").value_or("us-east-1"),
                                   std::move(values[2]),
                                   auth_param(params, "session_token"),
                                   amz_date(now)};
  return sign_aws_v4(request, signing_body, credentials);
}

// The decoded pairs of a form body, when the first enabled Content-Type header names one.
std::vector<std::pair<std::string, std::string>> form_parameters(const RequestSpec& request,
                                                                 std::string_view signing_body) {
  // The search stops at the first enabled Content-Type, so a disabled header is passed over and a
  // second enabled one has no say.
  const auto content_type = std::find_if(request.headers.begin(), request.headers.end(), [](const KeyValue& header) {
    return header.enabled && equal_ignoring_ascii_case(header.name, "content-type");
  });
  if (content_type == request.headers.end()) return {};
  // A prefix test on the lower-cased value also accepts parameters after the type, as in
  // "application/x-www-form-urlencoded; charset=utf-8".
  if (!ascii_lower(content_type->value).starts_with("application/x-www-form-urlencoded")) return {};
  return form_urlencoded_parse(signing_body);
}

// Rounds down to a whole second, then lifts times before 1970 to 0: 1.9 s gives 1, and -0.5 s
// rounds to -1 and becomes 0. OAuth 1 and WSSE both take their time from here.
long long unix_seconds(system_clock::time_point now) {
  return std::max<long long>(0, std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count());
}

// Gathers everything the signature covers into one input and signs that. The request is only read
// until the signature exists, so a failure from sign_oauth1 leaves its headers alone.
Status<AuthError> apply_oauth1(RequestSpec& request, std::string_view signing_body, const StringMap& params,
                               system_clock::time_point now) {
  OAuth1Input input;
  input.form_parameters = form_parameters(request, signing_body);
  input.timestamp = std::to_string(unix_seconds(now));
  // Drawn anew on each call, so two requests signed in the same second still differ.
  input.nonce = random_alnum(16);
  auto consumer_key = require_param(params, "consumer_key", "OAuth 1");
  if (!consumer_key) return fail(std::move(consumer_key).error());
  input.consumer_key = std::move(*consumer_key);
  // A missing consumer secret becomes an empty string, but token, token_secret and realm stay
  // optional, so the signer can tell absent from given.
  input.consumer_secret = auth_param(params, "consumer_secret").value_or("");
  input.token = auth_param(params, "token");
  input.token_secret = auth_param(params, "token_secret");
  input.signature_method = auth_param(params, "signature_method").value_or("HMAC-SHA1");
  input.realm = auth_param(params, "realm");
  input.method = request.method;
  input.url = request.url;
  auto value = sign_oauth1(input);
  if (!value) return fail(std::move(value).error());
  set_header(request.headers, "Authorization", std::move(*value));
  return ok_unit;
}

// Formats the time as UTC by splitting the seconds into a whole day and the rest of that day. For
// 90,061 seconds, the day is 1 and 3,661 seconds remain, giving 1970-01-02T01:01:01Z.
std::string wsse_created(system_clock::time_point now) {
  using namespace std::chrono;
  const sys_seconds seconds{std::chrono::seconds(unix_seconds(now))};
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  // A four-digit year needs 20 characters and the terminator, so 32 leaves room; snprintf would
  // cut off anything longer.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

Status<AuthError> apply_wsse(RequestSpec& request, const StringMap& params, system_clock::time_point now) {
  // Computed once because the same text goes into the digest and into the Created field; two
  // different times would make the digest fail at the server.
  const std::string created = wsse_created(now);
  auto username_read = require_param(params, "username", "WSSE");
  if (!username_read) return fail(std::move(username_read).error());
  const std::string& username = *username_read;
  const std::string password = auth_param(params, "password").value_or("");
  const std::string nonce = random_alnum(16);
  // The digest covers the nonce as drawn, while the header carries it in base64. The receiver has
  // to decode the nonce before it repeats this hash over nonce, created and password, in that
  // order.
  const std::string digest = encode_base64(sha1_digest(nonce + created + password));
  set_header(request.headers, "X-WSSE",
             "UsernameToken Username=\"" + username + "\", PasswordDigest=\"" + digest + "\", Nonce=\"" +
                 encode_base64(nonce) + "\", Created=\"" + created + "\"");
  set_header(request.headers, "Authorization", "WSSE profile=\"UsernameToken\"");
  return ok_unit;
}

// The list is built from kAuthKinds, so a kind added there shows up in the message as well. "ntlm"
// isn't in that array and is therefore not offered.
std::string unknown_kind_message(const std::string& kind) {
  std::string known;
  for (const std::string_view name : kAuthKinds) {
    if (!known.empty()) known += ", ";
    known += name;
  }
  return "Unknown auth type \"" + kind + "\" (use " + known + ")";
}

}  // namespace

Status<AuthError> apply_auth(RequestSpec& request, std::string_view signing_body, const Auth& auth,
                             system_clock::time_point now) {
  const std::string& kind = auth.kind;
  if (kind == "apikey") return apply_api_key(request, auth.params);
  if (kind == "aws") return apply_aws(request, signing_body, auth.params, now);
  if (kind == "oauth1") return apply_oauth1(request, signing_body, auth.params, now);
  if (kind == "wsse") return apply_wsse(request, auth.params, now);
  // Success here means there is nothing to add yet: send_with_auth goes on to handle digest and
  // oauth2 itself, and sends the other two as they are.
  if (kind == "digest" || kind == "oauth2" || kind == "inherit" || kind == "none") return ok_unit;
  if (kind == "ntlm") {
    return fail(AuthError::message(
        "NTLM isn't supported: it needs one connection kept open across three requests, which Halvero's engine "
        "doesn't do yet"));
  }
  return fail(AuthError::message(unknown_kind_message(kind)));
}

}  // namespace halvero
