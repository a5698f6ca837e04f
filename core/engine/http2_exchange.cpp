/*
 * Sends one request over a new HTTP/2 connection and turns the outcome into response data or an
 * engine error. The headers are checked before the connection is opened, so a rejected request
 * writes nothing to the stream. After that, one coroutine opens the connection, starts a single
 * stream, waits for the head and pulls the body into a collector. The recorder passes through each
 * step, and a failure is labelled with the phase it interrupted: send, ttfb or download. The
 * connection and its stream are locals of that coroutine, so they are not reused for a later
 * request.
 */
#include "core/engine/http2_exchange.hpp"

#include <boost/asio/this_coro.hpp>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/engine/exchange.hpp"
#include "core/engine/http2_connection.hpp"

namespace halvero {
namespace {

// Resets, GOAWAYs and protocol errors stay in the "other" family; only a connection that went
// away mid-response, or one that could not take the request at all, count as closed.
ExchangeFailure exchange_failure(Http2Failure failure) {
  ExchangeFailureKind kind = ExchangeFailureKind::other;
  if (failure.kind == Http2Failure::Kind::closed) kind = ExchangeFailureKind::incomplete_message;
  if (failure.kind == Http2Failure::Kind::refused) kind = ExchangeFailureKind::channel_closed;
  ExchangeFailure out{kind, std::move(failure.description), {}};
  // The timeout flag travels with the cause, so a failure without one produces an empty cause
  // list.
  if (failure.cause) out.causes.push_back(FailureCause{std::move(*failure.cause), failure.timed_out});
  return out;
}

// The Content-Length the server announced, when it is a plain number.
std::optional<std::uint64_t> announced_length(const std::vector<ReceivedHeader>& headers) {
  for (const auto& [name, value] : headers) {
    // An exact comparison is enough because received names are in lower case. The first match
    // decides; later duplicates are not looked at.
    if (name != "content-length") continue;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // Parsing stops at the first non-digit, so the end check matters: "12, 12" parses as 12 but
    // leaves text over and gives nullopt. Empty and overflowing values set the error instead.
    if (error == std::errc() && end == value.data() + value.size()) return length;
    return std::nullopt;
  }
  return std::nullopt;
}

Http2Request wire_request(const ExchangeRequest& request) {
  return Http2Request{request.method, std::string(request.url.scheme()), request.url.host_and_port(),
                      request.url.path_and_query(), request.headers};
}

Task<Result<ReceivedResponse, EngineError>> run_exchange(ByteStream& stream, const ExchangeRequest& request,
                                                         const SendOptions& options, PhaseRecorder& recorder) {
  const bool head = request.method == "HEAD";

  SendPhase send(recorder);
  // Moves the caller's stream away, so it must not be used after this, even when opening fails.
  auto opened = co_await Http2Connection::open(std::move(stream), send.clock());
  if (!opened) co_return fail(classify_exchange_error(recorder, "send", exchange_failure(std::move(opened).error())));
  Http2Connection connection = std::move(*opened);
  // Catches a connection that has already ended or received GOAWAY, so the failure is reported
  // under "send" instead of surfacing later as a failed head read under "ttfb".
  if (!connection.can_open_stream()) {
    Http2Failure closed;
    closed.kind = Http2Failure::Kind::refused;
    closed.description = "channel closed";
    co_return fail(classify_exchange_error(recorder, "send", exchange_failure(std::move(closed))));
  }
  Http2Stream exchange = connection.open_stream(wire_request(request), std::string(request.body));

  send.watch_for_quiet(co_await boost::asio::this_coro::executor);
  auto response_head = co_await exchange.response_head();
  // Read before anything else, error check included, so later work does not inflate the measured
  // time.
  const Instant arrival = MonotonicClock::now();
  const Instant last_write = send.head_arrived();
  if (!response_head) {
    co_return fail(classify_exchange_error(recorder, "ttfb", exchange_failure(std::move(response_head).error())));
  }
  send.record_ttfb(last_write, arrival);

  ReceivedResponse received;
  received.status = response_head->status;
  received.headers = std::move(response_head->headers);
  const Instant download_start = start_phase(recorder, Phase::download);
  BodyCollector collector(options.maxBodyBytes);
  // A HEAD response may announce the length of a body it never carries, so no length is expected
  // and the loop below is skipped.
  if (!head) {
    if (auto length = announced_length(received.headers)) collector.expect(*length);
  }
  // Each chunk goes straight into the body; all the chunks that arrived together are taken, as
  // one joined chunk would be, even past the limit (they are counted, not kept).
  bool wanted = true;
  const std::function<void(std::string_view)> take = [&collector, &wanted](std::string_view chunk) {
    // The collector call must stay on the left: once `wanted` is false, the reverse order would
    // short-circuit and leave later chunks uncounted. If the second of three chunks returns false,
    // the third is still taken and `wanted` stays false.
    wanted = collector.take(chunk) && wanted;
  };
  // Leaving early because the collector wants no more drops the unfinished stream on return, which
  // resets it with CANCEL.
  while (!head && wanted) {
    auto taken = co_await exchange.next_data_to(take);
    if (!taken) {
      co_return fail(classify_exchange_error(recorder, "download", exchange_failure(std::move(taken).error())));
    }
    if (!*taken) break;
  }
  finish_download(recorder, download_start, collector, received);
  co_return received;
}

}  // namespace

Task<Result<ResponseData, EngineError>> exchange_http2(ByteStream& stream, const ExchangeRequest& request,
                                                       const SendOptions& options, PhaseRecorder& recorder,
                                                       const HopFacts& facts) {
  if (auto checked = check_request_headers(request.headers, request.body.size()); !checked) {
    co_return fail(engine_error(recorder, phase_word::invalid, codes::einval, checked.error()));
  }
  auto received = co_await run_exchange(stream, request, options, recorder);
  if (!received) co_return fail(std::move(received).error());
  co_return response_data(std::move(*received), request, options, recorder, facts, true);
}

}  // namespace halvero
