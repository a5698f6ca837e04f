// The rules of a send that need no network: completing and parsing the URL, parsing the method,
// the deadline of the whole send, and what a redirecting response changes for the next hop
// (URL, method, body and headers). The send loop only runs hops around these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_error.hpp"
#include "core/json/json.hpp"
#include "core/model/model.hpp"
#include "core/base/result.hpp"
#include "core/model/send_options.hpp"
#include "core/engine/timing.hpp"
#include "core/url/url.hpp"

namespace halvero {

// The URL text trimmed of Unicode white space; unchanged when it holds "://", otherwise with
// "http://" in front when it begins with "localhost" (lower case only), "127." or "[", and
// "https://" in front of anything else, the empty text included. Never fails.
std::string default_url_scheme(std::string_view text);

// The request's URL text completed by default_url_scheme and parsed. Fails with phase
// "invalid", EINVAL and "The URL is not valid: {}" with the parser's reason, no connection facts.
Result<Url, EngineError> parse_request_url(std::string_view text);

// The method trimmed and with ASCII letters in upper case; any non-empty token is a method.
// Fails with phase "invalid", EINVAL and "\"{}\" is not a valid HTTP method" with the method as
// given (untrimmed, own case), no connection facts.
Result<std::string, EngineError> parse_http_method(std::string_view method);

// The instant at which the send gives up: `timeout_ms` after `start`, 1 ms when it is 0. A limit
// beyond what the clock can count gives the clock's last instant instead of wrapping around.
Instant send_deadline(Instant start, std::uint64_t timeout_ms);

// One followed redirect: the status that redirected and the URL it led to.
struct RedirectHop {
  std::uint16_t status = 0;
  std::string url;
  bool operator==(const RedirectHop&) const = default;
};

// {"status":302,"url":"..."}.
void write_redirect_hop(JsonWriter& out, const RedirectHop& hop);
// An array of hops in the order they were followed.
void write_redirect_hops(JsonWriter& out, const std::vector<RedirectHop>& hops);
std::string to_json(const RedirectHop& hop);

// 301, 302, 303, 307 and 308.
bool is_redirect_status(std::uint16_t status);

// False exactly for Content-Length and Content-Type (any ASCII case): the entries dropped when a
// redirect turns the request into a GET.
bool keep_on_method_change(std::string_view name);
// False exactly for Cookie and Authorization (any ASCII case): the entries dropped when a
// redirect leaves the server they were meant for.
bool keep_on_host_change(std::string_view name);

// Whether a redirect from `from` to `to` must drop the entries keep_on_host_change rejects: the
// host text differs, the redirect leaves https, or it goes to another port (an upgrade from
// http to https between the schemes' default ports keeps them).
bool leaves_credential_scope(const Url& from, const Url& to);

// The Location value to follow, or none when the response is the answer: its status is not a
// redirect or redirects are off, it has no Location header (the first one, name in any ASCII
// case), or `followed` already reached maxRedirects.
std::optional<std::string_view> location_to_follow(std::uint16_t status, const std::vector<KeyValue>& response_headers,
                                                   const SendOptions& options, std::size_t followed);

// What the next hop sends; redirects rewrite it in place.
struct HopTarget {
  Url url;
  std::string method;  // as parse_http_method gives it
  std::vector<KeyValue> headers;
};

enum class BodyChange { keep, empty };

// Follows a redirect of `status` to `location`: resolves it against the target's URL, appends
// the hop to `redirects`, changes the method (301 and 302 turn POST into GET, 303 turns all but
// HEAD into GET; both without Content-Length and Content-Type entries), drops the credential
// entries when leaves_credential_scope, and moves the target to the new URL. Returns whether the
// body must become empty. Fails with phase "invalid", EINVAL and "Bad redirect location
// \"{}\": {}" carrying the recorder's facts, leaving the target and the list unchanged.
Result<BodyChange, EngineError> follow_redirect(HopTarget& target, std::uint16_t status, std::string_view location,
                                                std::vector<RedirectHop>& redirects, const PhaseRecorder& recorder);

}  // namespace halvero
