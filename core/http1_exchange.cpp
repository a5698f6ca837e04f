/*
 * Sends one request as HTTP/1.1 over an open stream and builds a ResponseData from the answer.
 * After the headers pass their check, run_exchange writes the request and reads the response head
 * while a second coroutine watches for silence after the writes. The two share a WriteClock and a
 * flag, which settle where the send phase ends and the wait for the first byte begins. The body
 * then arrives in chunks through a BodyCollector that enforces the size limit, and response_data
 * decodes and presents it once the network work is over.
 */
#include "core/http1_exchange.hpp"

#include "core/text.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "core/body_decoding.hpp"
#include "core/hop_connect_native.hpp"

namespace halvero {
namespace {

namespace http = boost::beast::http;
using boost::system::error_code;
// Errors are returned in the tuple rather than thrown, because some of them, such as need_buffer,
// are a normal part of reading.
constexpr auto kTupleAwaitable = boost::asio::as_tuple(boost::asio::use_awaitable);

// An abort of the task completes the pending operation with operation_aborted; it must leave
// the coroutine as an exception so that the task ends as aborted instead of as a failed send.
void stop_if_aborted(const error_code& ec) {
  if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
}
constexpr std::size_t kReadChunk = 16384;
// How often the watch checks for silence. A tick delays noticing it but does not lengthen the
// recorded send phase, which ends at the last write.
constexpr std::chrono::milliseconds kTickInterval{5};


// The wire spelling of a header name: upper case at the start and after each hyphen.
std::string title_case(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    // The cast to unsigned char is required: toupper and tolower are undefined for negative
    // values, which a plain char may hold. Letters inside a word are lowered, so "x-API-key"
    // becomes "X-Api-Key".
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

ExchangeFailureKind failure_kind(const error_code& ec) {
  // The connection closed before any byte of a message came; partial_message below means it closed
  // in the middle of one.
  if (ec == http::error::end_of_stream) return ExchangeFailureKind::channel_closed;
  if (ec == http::error::partial_message) return ExchangeFailureKind::incomplete_message;
  // Any of Beast's HTTP errors would do to obtain their category. The two tested above belong to
  // it as well, so they must come first, or a closed connection would count as a malformed
  // response.
  if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
    return ExchangeFailureKind::malformed_message;
  }
  // Closes and resets reported by the socket or by TLS, rather than by the HTTP parser, mean the
  // same to the user: the message did not finish.
  if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset ||
      ec == boost::asio::error::broken_pipe || ec == boost::asio::error::connection_aborted ||
      ec == boost::asio::ssl::error::stream_truncated) {
    return ExchangeFailureKind::incomplete_message;
  }
  return ExchangeFailureKind::other;
}

std::string_view failure_description(ExchangeFailureKind kind) {
  switch (kind) {
    case ExchangeFailureKind::malformed_message:
      return "The server's response could not be parsed";
    case ExchangeFailureKind::incomplete_message:
    case ExchangeFailureKind::channel_closed:
      return "The connection closed before the response was complete";
    case ExchangeFailureKind::layer_timeout:
    case ExchangeFailureKind::other:
      break;
  }
  return "The connection failed";
}

// The layer's own words for the error become the cause, after a sentence for its kind.
ExchangeFailure exchange_failure(const error_code& ec) {
  const ExchangeFailureKind kind = failure_kind(ec);
  return ExchangeFailure{kind, std::string(failure_description(kind)), {FailureCause{ec.message(), false}}};
}

http::request<http::string_body> wire_request(const ExchangeRequest& request, const HopFacts& facts) {
  http::request<http::string_body> wire;
  wire.method_string(request.method);
  wire.target(request_target(request.url, false, facts.through_http_proxy));
  // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1.
  wire.version(11);
  // insert keeps repeated names as separate fields, where set would replace the earlier value.
  for (const HeaderPair& header : request.headers) wire.insert(title_case(header.name), header.value);
  // Nothing here adds Content-Length or Transfer-Encoding, so the framing of the body has to come
  // from the request's headers.
  wire.body() = request.body;
  return wire;
}

// What the connection gave for one exchange, before decoding.
struct Received {
  std::uint16_t status = 0;
  std::vector<ReceivedHeader> headers;
  std::uint64_t size_bytes = 0;
  bool truncated = false;
  std::string body;
};

// Copies names and values out of the parser, which owns their text. A repeated field, such as
// Set-Cookie, gives one entry per occurrence.
std::vector<ReceivedHeader> received_headers(const http::response_parser<http::buffer_body>& parser) {
  std::vector<ReceivedHeader> headers;
  for (const auto& field : parser.get()) {
    headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return headers;
}

using Parser = std::unique_ptr<http::response_parser<http::buffer_body>>;

// Allocated on the heap so that send_and_read_head can swap in a new one; a parser handles a
// single message.
Parser fresh_parser(bool head) {
  auto parser = std::make_unique<http::response_parser<http::buffer_body>>();
  // Beast's default limits would turn a large response into an error. Both are lifted, and the
  // collector in run_exchange cuts an oversized body instead.
  parser->header_limit(std::numeric_limits<std::uint32_t>::max());
  parser->body_limit(boost::none);
  parser->eager(false);
  // The answer to HEAD may announce a Content-Length yet carries no body; without this the parser
  // would wait for bytes that don't come.
  if (head) parser->skip(true);
  return parser;
}

// Writes the request one piece at a time, so the clock sees every write as it happens.
template <class Stream>
Task<error_code> write_request(Stream& stream, http::request<http::string_body>& wire, WriteClock& clock) {
  http::request_serializer<http::string_body> serializer(wire);
  while (!serializer.is_done()) {
    auto [error, bytes] = co_await http::async_write_some(stream, serializer, kTupleAwaitable);
    stop_if_aborted(error);
    if (error) co_return error;
    // Recorded as each write completes, which moves forward the moment from which watch_for_quiet
    // measures silence.
    clock.record_write(bytes, MonotonicClock::now());
  }
  co_return error_code{};
}

// The buffer may hold bytes read past the head, so the caller must pass the same one to the body
// reads. The parser is taken by reference because the caller needs the one that read the final
// head.
template <class Stream>
Task<error_code> send_and_read_head(Stream& stream, http::request<http::string_body>& wire, WriteClock& clock,
                                    boost::beast::flat_buffer& buffer, Parser& parser, bool head) {
  if (auto error = co_await write_request(stream, wire, clock)) co_return error;
  for (;;) {
    auto [error, bytes] = co_await http::async_read_header(stream, buffer, *parser, kTupleAwaitable);
    (void)bytes;
    stop_if_aborted(error);
    if (error) co_return error;
    // Statuses below 200 are interim answers followed by another head. With 103 and then 200, the
    // first round discards the 103 and takes a new parser, and the second returns with the 200.
    if (parser->get().result_int() >= 200) co_return error_code{};
    parser = fresh_parser(head);
  }
}

// Ends the send phase once the connection has been quiet for a while after the last write, so
// that a server slow to answer counts as waiting for the first byte. Never returns by itself:
// the response head cancels it.
Task<void> watch_for_quiet(WriteClock& clock, PhaseRecorder& recorder, Instant send_start, bool& ttfb_started) {
  for (;;) {
    const auto last_write = clock.last_write();
    if (!ttfb_started && request_looks_sent(last_write, MonotonicClock::now())) {
      // The phase ends at the last write, not at the moment the silence was noticed: with the last
      // write at 10 ms and the check succeeding at 30 ms, send lasts 10 ms.
      record_phase(recorder, Phase::send, elapsed_us(send_start, *last_write), std::nullopt);
      start_phase(recorder, Phase::ttfb);
      // Tells run_exchange that send is already recorded and ttfb started, so neither is done
      // twice.
      ttfb_started = true;
    }
    // Once ttfb has started there is nothing left to watch, so the loop just sleeps in long
    // stretches until it is cancelled.
    co_await sleep_for(ttfb_started ? std::chrono::steady_clock::duration(std::chrono::hours(24)) : kTickInterval);
  }
}

template <class Stream>
Task<Result<Received, EngineError>> run_exchange(Stream& stream, const ExchangeRequest& request,
                                                 const SendOptions& options, PhaseRecorder& recorder,
                                                 const HopFacts& facts) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto wire = wire_request(request, facts);
  const bool head = request.method == "HEAD";

  const Instant send_start = start_phase(recorder, Phase::send);
  WriteClock clock;
  clock.start(MonotonicClock::now());
  boost::beast::flat_buffer buffer;
  Parser parser = fresh_parser(head);
  bool ttfb_started = false;
  auto exchanged = send_and_read_head(stream, wire, clock, buffer, parser, head);
  auto watched = watch_for_quiet(clock, recorder, send_start, ttfb_started);
  // Starts both coroutines when awaited and cancels the other once one finishes. They hold
  // references to the locals above, which stay valid because the await ends after both have
  // stopped.
  auto race = std::move(exchanged) || std::move(watched);
  auto first = co_await std::move(race);
  const Instant head_arrived = MonotonicClock::now();
  // If no write was recorded, the send phase gets a length of zero.
  const Instant last_write = clock.last_write().value_or(send_start);
  // The head, or an error, came before the watch saw any silence, so the change from send to ttfb
  // is made here. It precedes the error check, so a failure is also reported with send closed.
  if (!ttfb_started) {
    record_phase(recorder, Phase::send, elapsed_us(send_start, last_write), std::nullopt);
    start_phase(recorder, Phase::ttfb);
  }
  const error_code head_error = std::get<0>(first);  // the watch never ends by itself
  if (head_error) co_return fail(classify_exchange_error(recorder, "ttfb", exchange_failure(head_error)));
  // Counted from the last write, so send and ttfb meet without a gap: with that write at 10 ms and
  // the head at 60 ms, ttfb is 50 ms.
  record_phase(recorder, Phase::ttfb, elapsed_us(last_write, head_arrived), std::nullopt);

  Received received;
  received.status = static_cast<std::uint16_t>(parser->get().result_int());
  received.headers = received_headers(*parser);

  const Instant download_start = start_phase(recorder, Phase::download);
  BodyCollector collector(options.maxBodyBytes);
  std::array<char, kReadChunk> chunk{};
  while (!head && !parser->is_done()) {
    // Must be set again in each round, because the parser advances the pointer and lowers the size
    // as it fills the chunk.
    parser->get().body().data = chunk.data();
    parser->get().body().size = chunk.size();
    auto [read_error, read_bytes] = co_await http::async_read_some(stream, buffer, *parser, kTupleAwaitable);
    (void)read_bytes;
    stop_if_aborted(read_error);
    // need_buffer says the chunk is full and more body follows, so it is no failure; the next
    // round offers the space again.
    if (read_error && read_error != http::error::need_buffer) {
      co_return fail(classify_exchange_error(recorder, "download", exchange_failure(read_error)));
    }
    // The size now holds the space left over: 16384 less a remaining 6384 means 10000 bytes
    // arrived. A read may yield no body bytes at all, for instance when it took in just chunk
    // framing.
    const std::size_t filled = chunk.size() - parser->get().body().size;
    // A refusal by the collector ends the download early, and the rest of the body stays unread on
    // the stream.
    if (filled > 0 && !collector.take(std::string_view(chunk.data(), filled))) break;
  }
  record_phase(recorder, Phase::download, elapsed_us(download_start, MonotonicClock::now()),
               std::to_string(collector.received()) + " bytes");
  // The counts are taken before release hands over the body.
  received.size_bytes = collector.received();
  received.truncated = collector.truncated();
  received.body = collector.release();
  co_return received;
}

ResponseData response_data(Received received, const ExchangeRequest& request, const SendOptions& options,
                           PhaseRecorder& recorder, const HopFacts& facts) {
  ResponseData response;
  response.status = received.status;
  response.headers = response_headers(received.headers);
  response.sizeBytes = received.size_bytes;
  response.truncated = received.truncated;
  std::string body = std::move(received.body);
  // Completed before decoding starts, so the work below comes after the measurement.
  response.timing = recorder.complete_timings();
  response.statusText = std::string(status_text(response.status));
  response.httpVersion = std::string(http_version_name(false));
  if (auto type = first_header_value(response.headers, "content-type")) response.contentType = std::string(*type);
  // A body cut on arrival is kept as received; a decoded one stops at the same limit.
  if (!response.truncated) {
    std::optional<std::string> coding;
    if (auto value = first_header_value(response.headers, "content-encoding")) coding = ascii_lower(*value);
    DecodedBody decoded = decode_body(coding, std::move(body), options.maxBodyBytes);
    // Decoding can also hit the limit: 1000 received bytes that expand beyond maxBodyBytes set
    // truncated, while sizeBytes stays at 1000, the size on arrival.
    response.truncated = decoded.truncated;
    body = std::move(decoded.bytes);
  }
  present_body(response, response.contentType, body);
  response.remoteAddr = facts.connected_address;
  response.tlsVersion = facts.tls_version;
  response.alpn = facts.alpn;
  response.finalUrl = request.url.href();
  response.rawRequest = raw_request(request.method, request.url, false, request.headers, request.body);
  // Comes after the version, status, reason text and headers are filled in, since it is built from
  // those fields.
  response.rawResponseHead =
      raw_response_head(response.httpVersion, response.status, response.statusText, response.headers);
  return response;
}

}  // namespace

Task<Result<ResponseData, EngineError>> exchange_http1(ByteStream& stream, const ExchangeRequest& request,
                                                       const SendOptions& options, PhaseRecorder& recorder,
                                                       const HopFacts& facts) {
  // Runs before anything is written, so a refused request leaves the stream unused.
  if (auto checked = check_request_headers(request.headers, request.body.size()); !checked) {
    co_return fail(engine_error(recorder, phase_word::invalid, codes::einval, checked.error()));
  }
  // Both socket types produce the same task type, as visit requires. The lambda is an ordinary
  // function that returns the task, so the task does not depend on it after visit returns; the
  // references it passes on belong to this coroutine, which awaits the result.
  auto exchange = std::visit(
      [&](auto& socket) { return run_exchange(socket, request, options, recorder, facts); }, stream.native().stream);
  auto received = co_await std::move(exchange);
  if (!received) co_return fail(std::move(received).error());
  co_return response_data(std::move(*received), request, options, recorder, facts);
}

}  // namespace halvero
