/*
 * Sends a request hop by hop until a response is the final answer, with one deadline racing the
 * whole chain. The target, the body and the list of redirects live in the hop loop and change
 * between hops, while each hop opens its own connection and builds its headers anew. One
 * PhaseRecorder is shared by all hops and by the deadline error. Failures are returned as values,
 * which is what lets a failed chain still win the race against the timer.
 */
#include "core/engine/send_loop.hpp"

#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/engine/exchange.hpp"
#include "core/engine/hop_connect.hpp"
#include "core/engine/http1_exchange.hpp"
#include "core/engine/http2_exchange.hpp"
#include "core/engine/send_loop_rules.hpp"

namespace halvero {
namespace {

namespace asio = boost::asio;
using SendResult = Result<ResponseData, EngineError>;

// One hop: connect, then one exchange over the fresh connection, in HTTP/2 when TLS agreed on it.
Task<SendResult> send_hop(const HopTarget& target, const std::string& body, const SendOptions& options,
                          PhaseRecorder& recorder) {
  auto hop = co_await connect_hop(target.url, options, recorder);
  if (!hop) co_return fail(std::move(hop).error());
  // Read before the headers are built, because they depend on the protocol as well as on the proxy
  // credentials and the current body length. None of these is known to hold for the next hop, so
  // headers are never reused.
  const bool http2 = hop->use_http2;
  ExchangeRequest exchange{target.method, target.url,
                           request_headers(RequestFacts{.url = target.url,
                                                        .method = target.method,
                                                        .user_headers = target.headers,
                                                        .body_length = body.size(),
                                                        .user_agent = options.userAgent,
                                                        .proxy_authorization = hop->proxy_authorization,
                                                        .http2 = http2}),
                           body};
  const HopFacts facts{hop->connected_address, hop->tls_version, hop->alpn, hop->through_http_proxy};
  // Awaited here instead of returning the task, since the stream belongs to `hop`, which ends with
  // this coroutine.
  if (http2) co_return co_await exchange_http2(hop->stream, exchange, options, recorder, facts);
  co_return co_await exchange_http1(hop->stream, exchange, options, recorder, facts);
}

Task<SendResult> run_hops(const RequestSpec& request, std::string body, const SendOptions& options,
                          PhaseRecorder& recorder) {
  // Both checks come before the first connection, so a bad URL or method costs no network traffic.
  auto url = parse_request_url(request.url);
  if (!url) co_return fail(std::move(url).error());
  auto method = parse_http_method(request.method);
  if (!method) co_return fail(std::move(method).error());

  HopTarget target{std::move(*url), std::move(*method), request.headers};
  std::vector<RedirectHop> redirects;
  // Ends because each turn adds one redirect and location_to_follow gives nothing once their
  // number reaches options.maxRedirects. With a limit of 2, at most three requests are sent and
  // the third response is returned even if it redirects again.
  while (true) {
    // Each hop starts with a fresh record, so phases of an earlier hop do not mix with its own.
    recorder.reset();
    auto response = co_await send_hop(target, body, options, recorder);
    if (!response) co_return response;
    // The location is a view into the headers of `response`, which must stay untouched until
    // follow_redirect is done.
    const auto location = location_to_follow(response->status, response->headers, options, redirects.size());
    if (!location) {
      response->redirects = std::move(redirects);
      co_return response;
    }
    auto change = follow_redirect(target, response->status, *location, redirects, recorder);
    if (!change) co_return fail(std::move(change).error());
    // `body` is the loop's own copy, so once emptied it stays empty for all later hops.
    if (*change == BodyChange::empty) body.clear();
  }
}

}  // namespace

Task<SendResult> send_http_request(const RequestSpec& request, std::optional<std::string> body_bytes,
                                   const SendOptions& options, ProgressSink& progress) {
  using namespace asio::experimental::awaitable_operators;
  const Instant start = MonotonicClock::now();
  PhaseRecorder recorder(progress);
  // The recorder and the deadline count from the same instant.
  recorder.reset(start);
  std::string body = body_bytes ? std::move(*body_bytes) : request.body.value_or(std::string());
  const Instant deadline = send_deadline(start, options.timeoutMs);
  // The task starts only when awaited, and it refers to `request`, `options` and `recorder`, which
  // must outlive it; the body is moved in.
  auto hops = run_hops(request, std::move(body), options, recorder);
  // Instant::max() means that no deadline can be expressed, so no timer is set.
  if (deadline == Instant::max()) co_return co_await std::move(hops);

  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto expiry = timer.async_wait(asio::use_awaitable);
  // The first to finish cancels the other, and the race waits for the cancelled one to end, so no
  // hop still uses the locals afterwards. A failed hop also counts as finished, because its error
  // is a value and not an exception.
  auto race = std::move(hops) || std::move(expiry);
  auto first = co_await std::move(race);
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  // Built while the recorder still holds what the abandoned hop had recorded.
  co_return fail(deadline_error(recorder, options.timeoutMs));
}

}  // namespace halvero
