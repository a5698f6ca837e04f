/*
 * Holds the decisions of a send that need no network: how a typed URL and method are read, when
 * the deadline falls, whether a response is followed and what the next request then looks like.
 * The send loop first asks location_to_follow and, given a location, calls follow_redirect, which
 * changes the target in place. Headers dropped on the way are gone for the rest of the chain, even
 * if a later redirect leads back to the first host.
 */
#include "core/engine/send_loop_rules.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/engine/exchange.hpp"
#include "core/base/text.hpp"

namespace halvero {
namespace {

// Only `name` is lowered, so `lower` must already be in lower case.
bool same_name(std::string_view name, std::string_view lower) { return ascii_lower(name) == lower; }

// Removes, in place, the entries whose name `keep` rejects; the rest keep their order.
template <class Keep>
void remove_headers(std::vector<KeyValue>& headers, Keep keep) {
  std::erase_if(headers, [&](const KeyValue& entry) { return !keep(entry.name); });
}

}  // namespace

std::string default_url_scheme(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
  const bool local = trimmed.starts_with("localhost") || trimmed.starts_with("127.") || trimmed.starts_with("[");
  return (local ? "http://" : "https://") + std::string(trimmed);
}

Result<Url, EngineError> parse_request_url(std::string_view text) {
  auto url = Url::parse(default_url_scheme(text));
  if (!url) return fail(error_without_connection(phase_word::invalid, codes::einval, invalid_url_message(url.error())));
  return std::move(url).value();
}

Result<std::string, EngineError> parse_http_method(std::string_view method) {
  std::string upper(trim_white_space(method));
  // Changes only the ASCII letters, whatever the locale, so "post" becomes "POST" and any other
  // byte is left for the token check to judge.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  // A method is a token, the same characters as a header name.
  if (!is_header_name(upper)) {
    // Quotes the method as it was given, not the trimmed upper-case form.
    return fail(error_without_connection(phase_word::invalid, codes::einval, invalid_method_message(method)));
  }
  return upper;
}

Instant send_deadline(Instant start, std::uint64_t timeout_ms) {
  using Duration = Instant::duration;
  // A timeout of 0 is raised to 1 ms and does not mean "no limit".
  const std::uint64_t limit_ms = std::max<std::uint64_t>(timeout_ms, 1);
  const Duration since_epoch = start.time_since_epoch();
  // The time left before the clock's last instant; before the epoch the whole range is left.
  const Duration headroom = since_epoch >= Duration::zero() ? Duration::max() - since_epoch : Duration::max();
  // Rounded down, so that adding a limit that fits can't pass the clock's end: with 5.7 ms left, a
  // limit of 5 is added and one of 6 gives Instant::max(), which the send loop takes as no
  // deadline.
  const auto headroom_ms = std::chrono::duration_cast<std::chrono::milliseconds>(headroom).count();
  if (limit_ms > static_cast<std::uint64_t>(headroom_ms)) return Instant::max();
  return start + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(limit_ms));
}

void write_redirect_hop(JsonWriter& out, const RedirectHop& hop) {
  out.begin_object();
  out.key("status").number(hop.status);
  out.key("url").string(hop.url);
  out.end_object();
}

void write_redirect_hops(JsonWriter& out, const std::vector<RedirectHop>& hops) {
  out.begin_array();
  for (const RedirectHop& hop : hops) write_redirect_hop(out, hop);
  out.end_array();
}

std::string to_json(const RedirectHop& hop) {
  std::string text;
  JsonWriter out(text);
  write_redirect_hop(out, hop);
  return text;
}

bool is_redirect_status(std::uint16_t status) {
  // Other 3xx codes, such as 304, are answers for the caller and are not followed.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// These two describe the body, which is dropped together with them.
bool keep_on_method_change(std::string_view name) {
  return !same_name(name, "content-length") && !same_name(name, "content-type");
}

bool keep_on_host_change(std::string_view name) {
  return !same_name(name, "cookie") && !same_name(name, "authorization");
}

bool leaves_credential_scope(const Url& from, const Url& to) {
  // Credentials given for https must not travel in clear text, and another port may be another
  // service on the same machine. An upgrade from http to https on the scheme's own port stays:
  // the credentials only gain protection, and sites commonly redirect so.
  if (from.host() != to.host()) return true;
  // Tested before the ports, as the port rules below would let a change to http on an equal port
  // pass.
  if (from.scheme() == "https" && to.scheme() != "https") return true;
  if (from.scheme() == to.scheme()) return from.port_or_known_default() != to.port_or_known_default();
  return from.port() != to.port();
}

std::optional<std::string_view> location_to_follow(std::uint16_t status, const std::vector<KeyValue>& response_headers,
                                                   const SendOptions& options, std::size_t followed) {
  if (!is_redirect_status(status) || !options.followRedirects) return std::nullopt;
  const auto location = std::find_if(response_headers.begin(), response_headers.end(),
                                     [](const KeyValue& entry) { return same_name(entry.name, "location"); });
  if (location == response_headers.end()) return std::nullopt;
  // Reaching the limit is not an error: the redirect response itself becomes the answer. With a
  // limit of 0 that is the first one.
  if (followed >= options.maxRedirects) return std::nullopt;
  return std::string_view(location->value);
}

Result<BodyChange, EngineError> follow_redirect(HopTarget& target, std::uint16_t status, std::string_view location,
                                                std::vector<RedirectHop>& redirects, const PhaseRecorder& recorder) {
  // Resolved against the current URL, so a relative location works. This comes before any change,
  // and a bad location leaves the target and the list as they were.
  auto next = join(target.url, location);
  if (!next) {
    return fail(engine_error(recorder, phase_word::invalid, codes::einval, bad_redirect_message(location, next.error())));
  }
  // Pairs the status with the URL it led to, not the one that sent it: a 302 from /a to /b is
  // listed as 302 and /b.
  redirects.push_back(RedirectHop{.status = status, .url = next->href()});

  BodyChange body = BodyChange::keep;
  // 307 and 308 keep method and body, and so do 301 and 302 for methods other than POST: a PUT
  // stays a PUT.
  const bool post_becomes_get = (status == 301 || status == 302) && target.method == "POST";
  if (post_becomes_get || status == 303) {
    // HEAD stays HEAD on a 303, since a GET would fetch a body nobody asked for.
    if (target.method != "HEAD") target.method = "GET";
    body = BodyChange::empty;
    remove_headers(target.headers, keep_on_method_change);
  }
  // Must run while target.url is still the old URL; after the assignment below both sides would be
  // the same and credentials would stay.
  if (leaves_credential_scope(target.url, *next)) remove_headers(target.headers, keep_on_host_change);
  target.url = std::move(next).value();
  return body;
}

}  // namespace halvero
