/*
 * Runs one HTTP/1.1 exchange over a connected stream and turns it into a response record.
 * exchange_http1 checks the headers, picks the concrete socket type out of the stream and awaits
 * run_exchange, which writes the request, reads past 1xx answers to the final head and then pulls
 * the body in pieces into a BodyCollector. One read buffer and one parser slot pass from the head
 * step to the body step, because bytes read along with the head may already belong to the body.
 * Socket and parser errors go through exchange_failure, which gives them their kind and wording.
 */
#include "core/engine/http1_exchange.hpp"

#include <array>
#include <cctype>
#include <memory>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include "core/engine/connect_steps.hpp"
#include "core/engine/hop_connect_native.hpp"

namespace halvero {
namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// Each read asks the socket for what fits in the buffer's free room, and a read costs a wakeup
// on the runtime: a buffer left at its 512-byte minimum made a 50 MiB body take 100k reads.
constexpr std::size_t kReadChunk = 64 * 1024;

// The wire spelling of a header name: upper case at the start and after each hyphen.
std::string title_case(std::string_view name) {
  // Letters after the first of each word are lowered too, so "x-request-ID" becomes "X-Request-Id"
  // and "ETag" becomes "Etag".
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    // The casts to unsigned char are required: std::toupper and std::tolower are undefined for
    // negative values, which a plain char can hold.
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// Where in the exchange a failure happened: it decides the description of a network failure.
enum class Stage { head, body };

// The description of a message from the server that does not parse; none for other errors.
std::optional<std::string_view> parse_failure(const error_code& ec) {
  // Error numbers mean something only within their category, so the cast to http::error below is
  // valid only after this check. The bad_version code is just a way to reach the parser's
  // category.
  if (ec.category() != http::make_error_code(http::error::bad_version).category()) return std::nullopt;
  switch (static_cast<http::error>(ec.value())) {
    case http::error::bad_method: return "invalid HTTP method parsed";
    case http::error::bad_version: return "invalid HTTP version parsed";
    case http::error::bad_target: return "invalid URI";
    case http::error::bad_status:
    case http::error::bad_reason: return "invalid HTTP status-code parsed";
    case http::error::bad_content_length:
    case http::error::multiple_content_length: return "invalid content-length parsed";
    case http::error::bad_transfer_encoding: return "unexpected transfer-encoding parsed";
    case http::error::header_limit: return "message head is too large";
    case http::error::bad_line_ending:
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_obs_fold: return "invalid HTTP header parsed";
    // Parser errors such as end_of_stream and partial_message get no description here;
    // exchange_failure sorts them.
    default: return std::nullopt;
  }
}

// Beast reports an end before the first byte of a message as end_of_stream and one in the middle
// as partial_message; the other two codes come from the socket and the TLS layer.
bool is_closed_early(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == boost::asio::error::eof ||
         ec == boost::asio::ssl::error::stream_truncated;
}

// The connection layer's words for a failure: a message that does not parse (EPROTO), a
// connection that ended before the message did (ECONNRESET), otherwise a network or body
// failure with the system's or the parser's text as its cause.
ExchangeFailure exchange_failure(const error_code& ec, Stage stage) {
  if (auto description = parse_failure(ec)) {
    return ExchangeFailure{ExchangeFailureKind::malformed_message, std::string(*description), {}};
  }
  // Has to come before the from_parser test: end_of_stream and partial_message are in the parser's
  // category too, and during the body they would otherwise be described as a body error.
  if (is_closed_early(ec)) {
    return ExchangeFailure{ExchangeFailureKind::incomplete_message, "connection closed before message completed", {}};
  }
  const bool from_parser = ec.category() == http::make_error_code(http::error::bad_version).category();
  const std::string_view description =
      stage == Stage::body && from_parser ? "error reading a body from connection" : "connection error";
  const bool timed_out = ec == boost::asio::error::timed_out;
  return ExchangeFailure{ExchangeFailureKind::other, std::string(description), {FailureCause{ec.message(), timed_out}}};
}

using WireRequest = http::request<http::span_body<const char>>;

// The body is a span over request.body, not a copy, so `request` has to outlive the returned
// message. Unlike set, insert keeps repeated header names as separate fields.
WireRequest wire_request(const ExchangeRequest& request, const HopFacts& facts) {
  WireRequest wire;
  wire.method_string(request.method);
  wire.target(request_target(request.url, false, facts.through_http_proxy));
  wire.version(11);
  for (const HeaderPair& header : request.headers) wire.insert(title_case(header.name), header.value);
  wire.body() = {request.body.data(), request.body.size()};
  return wire;
}

std::vector<ReceivedHeader> received_headers(const http::response_parser<http::buffer_body>& parser) {
  std::vector<ReceivedHeader> headers;
  for (const auto& field : parser.get()) {
    headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return headers;
}

using Parser = std::unique_ptr<http::response_parser<http::buffer_body>>;

// A parser handles a single message, so each head needs a new one. Beast's own body limit is
// lifted because the collector is given options.maxBodyBytes. For HEAD, skip makes the message
// complete after its head, even when a Content-Length announces a body that will not come.
Parser fresh_parser(bool head) {
  auto parser = std::make_unique<http::response_parser<http::buffer_body>>();
  parser->header_limit(std::numeric_limits<std::uint32_t>::max());
  parser->body_limit(boost::none);
  parser->eager(false);
  if (head) parser->skip(true);
  return parser;
}

// Writes the request one piece at a time, so the clock sees every write as it happens.
template <class Stream>
Task<error_code> write_request(Stream& stream, WireRequest& wire, WriteClock& clock) {
  http::request_serializer<http::span_body<const char>> serializer(wire);
  while (!serializer.is_done()) {
    auto [error, bytes] = co_await http::async_write_some(stream, serializer, kTupleAwaitable);
    stop_if_aborted(error);
    if (error) co_return error;
    clock.record_write(bytes, MonotonicClock::now());
  }
  co_return error_code{};
}

// `parser` is taken by reference because an informational answer replaces it: after a 100 and then
// a 200, the caller finds the parser that holds the 200.
template <class Stream>
Task<error_code> send_and_read_head(Stream& stream, WireRequest& wire, WriteClock& clock,
                                    boost::beast::flat_buffer& buffer, Parser& parser, bool head) {
  if (auto error = co_await write_request(stream, wire, clock)) co_return error;
  for (;;) {
    auto [error, bytes] = co_await http::async_read_header(stream, buffer, *parser, kTupleAwaitable);
    (void)bytes;
    stop_if_aborted(error);
    if (error) co_return error;
    if (parser->get().result_int() >= 200) co_return error_code{};
    // `buffer` is kept as it is: it may already hold the start of the next head, read together
    // with this one.
    parser = fresh_parser(head);
  }
}

template <class Stream>
Task<Result<ReceivedResponse, EngineError>> run_exchange(Stream& stream, const ExchangeRequest& request,
                                                         const SendOptions& options, PhaseRecorder& recorder,
                                                         const HopFacts& facts) {
  auto wire = wire_request(request, facts);
  const bool head = request.method == "HEAD";

  SendPhase send(recorder);
  boost::beast::flat_buffer buffer;
  buffer.reserve(kReadChunk);
  Parser parser = fresh_parser(head);
  send.watch_for_quiet(co_await boost::asio::this_coro::executor);
  const error_code head_error = co_await send_and_read_head(stream, wire, *send.clock(), buffer, parser, head);
  // Taken before head_arrived() runs, so that its work is not counted in the time to the head.
  const Instant arrival = MonotonicClock::now();
  const Instant last_write = send.head_arrived();
  if (head_error) co_return fail(classify_exchange_error(recorder, "ttfb", exchange_failure(head_error, Stage::head)));
  send.record_ttfb(last_write, arrival);

  ReceivedResponse received;
  received.status = static_cast<std::uint16_t>(parser->get().result_int());
  received.headers = received_headers(*parser);

  const Instant download_start = start_phase(recorder, Phase::download);
  BodyCollector collector(options.maxBodyBytes);
  if (!head) {
    if (auto length = parser->content_length()) collector.expect(*length);
  }
  std::array<char, kReadChunk> chunk{};
  while (!head && !parser->is_done()) {
    // Beast moves data and size forward as it fills the chunk, so both are set again for each
    // read.
    parser->get().body().data = chunk.data();
    parser->get().body().size = chunk.size();
    auto [read_error, read_bytes] = co_await http::async_read_some(stream, buffer, *parser, kTupleAwaitable);
    (void)read_bytes;
    stop_if_aborted(read_error);
    // need_buffer only says that the chunk is full while more body may follow; the next round
    // offers the chunk again from its start.
    if (read_error && read_error != http::error::need_buffer) {
      co_return fail(classify_exchange_error(recorder, "download", exchange_failure(read_error, Stage::body)));
    }
    // After the read, size holds the room left over: 65536 - 61440 means 4096 bytes were filled.
    // Zero is possible, for example when the read brought only chunked framing.
    const std::size_t filled = chunk.size() - parser->get().body().size;
    // A false from take ends the loop without an error, and what was collected still becomes the
    // response.
    if (filled > 0 && !collector.take(std::string_view(chunk.data(), filled))) break;
  }
  finish_download(recorder, download_start, collector, received);
  co_return received;
}

}  // namespace

Task<Result<ResponseData, EngineError>> exchange_http1(ByteStream& stream, const ExchangeRequest& request,
                                                       const SendOptions& options, PhaseRecorder& recorder,
                                                       const HopFacts& facts) {
  if (auto checked = check_request_headers(request.headers, request.body.size()); !checked) {
    co_return fail(engine_error(recorder, phase_word::invalid, codes::einval, checked.error()));
  }
  // The lambda only creates the task and is not needed once visit returns. The references it
  // passes on must stay valid until the await below ends.
  auto exchange = std::visit(
      [&](auto& socket) { return run_exchange(socket, request, options, recorder, facts); }, stream.native().stream);
  auto received = co_await std::move(exchange);
  if (!received) co_return fail(std::move(received).error());
  co_return response_data(std::move(*received), request, options, recorder, facts, false);
}

}  // namespace halvero
