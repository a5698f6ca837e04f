/*
 * Runs a browser sign-in from listener to token. browser_sign_in binds the loopback port first,
 * because the redirect address may need the port number, then opens the authorization URL and
 * waits. Each connection goes through answer_redirect, which picks the page to show and whether
 * the wait is over; a code is then exchanged for a token. State and verifier are made anew for
 * each call: the state must come back with the code, while the verifier stays here until the
 * exchange and only its hash travels in the URL.
 */
#include "core/auth/sign_in.hpp"

#include <array>
#include <charconv>
#include <map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/auth/auth_params.hpp"
#include "core/auth/token_request.hpp"
#include "core/base/base64.hpp"
#include "core/json/json.hpp"
#include "core/prepare/hashes.hpp"
#include "core/url/url.hpp"

namespace halvero {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
// Errors arrive as the first element of the result instead of as exceptions, so the accept loop
// can outlast a broken connection.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kSignedIn = "<h2>Signed in.</h2><p>You can close this tab and go back to Halvero.</p>";
constexpr std::string_view kFailed = "<h2>Sign-in failed.</h2><p>Go back to Halvero for details.</p>";

// The length is counted in bytes once the page is complete. `message` goes in as markup without
// escaping; callers pass the fixed texts above, not words from the redirect.
std::string page_answer(std::string_view message) {
  std::string html = "<!doctype html><meta charset=utf-8><title>Halvero</title><body style=\""
                     "font-family:system-ui;padding:40px\">";
  html.append(message).append("</body>");
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The second white-space-separated word of the request: its target.
std::string request_target(std::string_view text) {
  // In "GET /callback?code=a HTTP/1.1" word 0 is GET and word 1 the target. Text with fewer than
  // two words gives "/", which has no query and so ends in the 404 answer.
  std::size_t at = 0;
  for (int word = 0; word < 2; ++word) {
    while (at < text.size() && is_ascii_space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_ascii_space(text[at])) ++at;
    if (start == at) return "/";
    if (word == 1) return std::string(text.substr(start, at - start));
  }
  return "/";
}

// The target is only a path and query, so a loopback origin is put in front to make it parse. A
// repeated name keeps its last value, and a target that does not parse gives an empty map, which
// counts as no redirect.
std::map<std::string, std::string> query_map(const std::string& target) {
  std::map<std::string, std::string> pairs;
  auto url = Url::parse("http://127.0.0.1" + target);
  if (!url || !url->query()) return pairs;
  for (auto& [name, value] : form_urlencoded_parse(*url->query())) pairs.insert_or_assign(name, value);
  return pairs;
}

// Base64 with the two characters that have a meaning in URLs replaced. A 32-byte SHA-256 hash
// encodes to 44 characters with one "=" at the end, so 43 remain.
std::string base64url_unpadded(std::string_view bytes) {
  std::string text = encode_base64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

constexpr std::chrono::seconds kIdleConnection{2};

// Serves browser requests one at a time until one of them decides the sign-in.
Task<Result<RedirectOutcome, AuthError>> wait_for_redirect(tcp::acceptor& listener, std::string state) {
  for (;;) {
    auto [accepted, socket] = co_await listener.async_accept(kTuple);
    // A failing listener ends the wait, whereas a failing connection further down does not.
    if (accepted) co_return fail(AuthError::sign_in_failed(accepted.message()));
    std::array<char, 8192> buffer;
    // A browser may open a connection it never uses (a speculative preconnect); one that sends
    // nothing for a while is dropped so that it cannot hold up the redirect queued behind it.
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer idle(socket.get_executor(), kIdleConnection);
    // The loser is cancelled and has finished before this resumes, so nothing still writes to the
    // buffer. A failed read also counts as finishing first, hence index 0 means data or a read
    // error and index 1 means silence.
    auto read = co_await (socket.async_read_some(asio::buffer(buffer), kTuple) ||
                          idle.async_wait(asio::use_awaitable));
    if (read.index() == 1) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto [read_error, count] = std::get<0>(read);
    // A failed read is treated as an empty request: it is answered 404 and the loop goes on.
    if (read_error) count = 0;
    RedirectAnswer answer = answer_redirect(lossy_utf8(std::string_view(buffer.data(), count)), state);
    // The page is sent before the outcome is returned, so the browser need not wait for the token
    // exchange. The write's result is dropped, since a lost page does not change what the redirect
    // decided.
    co_await asio::async_write(socket, asio::buffer(answer.reply), kTuple);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    if (answer.outcome) co_return std::move(*answer.outcome);
  }
}

Task<Result<RedirectOutcome, AuthError>> wait_until(tcp::acceptor& listener, std::string state,
                                                   std::chrono::seconds wait) {
  using namespace asio::experimental::awaitable_operators;
  const auto now = std::chrono::steady_clock::now();
  if (wait > std::chrono::steady_clock::time_point::max() - now) {
    co_return co_await wait_for_redirect(listener, std::move(state));
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, now + wait);
  // The coroutine owns its copy of the state but borrows the listener, which must stay alive until
  // the race is over.
  auto redirect = wait_for_redirect(listener, std::move(state));
  auto expiry = timer.async_wait(asio::use_awaitable);
  auto race = std::move(redirect) || std::move(expiry);
  auto first = co_await std::move(race);
  // Index 0 means the redirect side ended first, whether with an outcome or with an accept error;
  // both are passed on unchanged.
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return fail(AuthError::sign_in_failed("no sign-in after " + std::to_string(wait.count()) + " s"));
}

}  // namespace

std::uint16_t redirect_port(const StringMap& params) {
  const auto setting = auth_param(params, "redirect_port");
  if (!setting) return 0;
  std::string_view text = *setting;
  // from_chars accepts no plus sign, so one is taken off: "+8080" gives 8080. "65536" is out of
  // range and "80a" leaves text unread, so both give 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return port;
}

std::string pkce_challenge(std::string_view verifier) { return base64url_unpadded(sha256_digest(verifier)); }

Result<std::string, AuthError> authorization_url(const StringMap& params, std::string_view client_id,
                                                 std::string_view redirect_uri, std::string_view state,
                                                 const std::optional<std::string>& challenge) {
  auto setting = require_param(params, "auth_url", "OAuth 2 authorization code");
  if (!setting) return fail(std::move(setting).error());
  auto url = Url::parse(*setting);
  if (!url) return fail(AuthError::message("OAuth 2: bad auth_url: " + url.error()));
  // The URL comes from workspace files that may have been cloned from anyone: only a web
  // address may reach the desktop's opener, never a file or another program's scheme.
  if (url->scheme() != "http" && url->scheme() != "https") {
    return fail(AuthError::message("OAuth 2: bad auth_url: only http and https URLs are opened in the browser, not " +
                                   std::string(url->scheme()) + ":"));
  }
  FormPairs pairs = {{"response_type", "code"},
                     {"client_id", std::string(client_id)},
                     {"redirect_uri", std::string(redirect_uri)},
                     {"state", std::string(state)}};
  if (auto scope = auth_param(params, "scope")) pairs.emplace_back("scope", std::move(*scope));
  if (auto audience = auth_param(params, "audience")) pairs.emplace_back("audience", std::move(*audience));
  if (challenge) {
    pairs.emplace_back("code_challenge", *challenge);
    pairs.emplace_back("code_challenge_method", "S256");
  }
  // The setting's own query stays in front: "a=1" becomes "a=1&response_type=code&..." and so on.
  std::string query(url->query().value_or(""));
  if (!query.empty()) query.push_back('&');
  query.append(form_urlencoded_serialize(pairs));
  url->set_query(query);
  return url->href();
}

RedirectAnswer answer_redirect(std::string_view request, std::string_view state) {
  const auto pairs = query_map(request_target(request));
  const auto code = pairs.find("code");
  const auto error = pairs.find("error");
  // Browsers also ask for things such as an icon, and those requests must not end the sign-in. The
  // path is not compared, so a redirect_uri setting may use another one than /callback.
  if (code == pairs.end() && error == pairs.end()) return {std::string(kNotFound), std::nullopt};
  const auto sent_state = pairs.find("state");
  // A redirect without a state counts as a mismatch.
  const bool own_state = sent_state != pairs.end() && sent_state->second == state;
  RedirectAnswer answer{page_answer(code != pairs.end() && own_state ? kSignedIn : kFailed), std::nullopt};
  if (error != pairs.end()) {
    const auto description = pairs.find("error_description");
    answer.outcome = RedirectError{error->second + " " + (description == pairs.end() ? "" : description->second)};
  } else if (own_state) {
    // The code is present here: there is no error, and the request would have been answered 404 if
    // both were missing.
    answer.outcome = RedirectCode{code->second};
  } else {
    answer.outcome = StateMismatch{};
  }
  return answer;
}

Task<Result<Token, AuthError>> browser_sign_in(const StringMap& params, const SendOptions& options,
                                               const UrlOpener& open_url, std::chrono::seconds wait) {
  // Tested before the listener exists, so a missing setting fails without taking a port.
  // authorization_url still needs its own test for other callers.
  if (auto missing = require_param(params, "auth_url", "OAuth 2 authorization code"); !missing) {
    co_return fail(std::move(missing).error());
  }
  auto client_id = require_param(params, "client_id", "OAuth 2 authorization code");
  if (!client_id) co_return fail(std::move(client_id).error());

  const std::uint16_t port = redirect_port(params);
  tcp::acceptor listener(co_await asio::this_coro::executor);
  boost::system::error_code error;
  listener.open(tcp::v4(), error);
  // Each step runs only if the one before it succeeded, so `error` keeps the first failure. Port 0
  // lets the system choose a free port.
  if (!error) listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    co_return fail(AuthError::sign_in_failed("couldn't listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                             error.message()));
  }
  // Asked back from the listener because with port 0 the real number is known only after binding.
  const tcp::endpoint local = listener.local_endpoint(error);
  if (error) co_return fail(AuthError::sign_in_failed(error.message()));

  // A redirect_uri setting is used as it stands while the listener keeps to redirect_port, so the
  // two have to lead to the same place.
  const std::string redirect_uri =
      auth_param(params, "redirect_uri").value_or("http://127.0.0.1:" + std::to_string(local.port()) + "/callback");
  const std::string state = random_alnum(24);
  // On unless the setting is exactly "false"; an absent setting also differs from it.
  const bool pkce = auth_param(params, "pkce") != "false";
  const std::string verifier = random_alnum(64);
  auto url = authorization_url(params, *client_id, redirect_uri, state,
                               pkce ? std::optional(pkce_challenge(verifier)) : std::nullopt);
  if (!url) co_return fail(std::move(url).error());

  // The opener waits for its program; that wait belongs on the blocking pool, not on a worker.
  auto open = [&open_url, target = std::move(*url)] { return open_url(target); };
  // The listener is already open, so a redirect that comes before the opener returns waits in its
  // queue.
  Status<> opened = co_await run_blocking(std::move(open));
  if (!opened) co_return fail(AuthError::sign_in_failed(std::move(opened).error()));

  auto outcome = co_await wait_until(listener, state, wait);
  // Closed before the exchange, so the port is not held during the token request.
  listener.close(error);
  if (!outcome) co_return fail(std::move(outcome).error());
  if (auto* refused = std::get_if<RedirectError>(&*outcome)) co_return fail(AuthError::sign_in_failed(refused->text));
  if (std::holds_alternative<StateMismatch>(*outcome)) {
    co_return fail(AuthError::sign_in_failed("the state in the redirect didn't match"));
  }
  // The other two outcomes have returned above, so the variant holds a code. The redirect_uri is
  // the same string as in the authorization URL, because servers compare the two.
  TokenForm form = {{"grant_type", "authorization_code"},
                    {"code", std::get<RedirectCode>(*outcome).code},
                    {"redirect_uri", redirect_uri}};
  // The server hashes the verifier and compares it with the challenge it got earlier, so it is
  // sent only if a challenge was.
  if (pkce) form.emplace_back("code_verifier", verifier);
  co_return co_await request_token(std::move(form), params, options);
}

}  // namespace halvero
