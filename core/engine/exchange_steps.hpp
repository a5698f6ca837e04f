// The steps that the HTTP/1.1 and the HTTP/2 exchange share around their own protocol code:
// what goes on the wire, the quiet-period watch that ends the send phase, the phase records
// around the response head and the body, and the response record made from what arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/engine/exchange.hpp"
#include "core/engine/response.hpp"
#include "core/runtime/runtime.hpp"
#include "core/model/send_options.hpp"
#include "core/engine/timing.hpp"
#include "core/url/url.hpp"

namespace halvero {

// What goes on the wire: the header list is the finished one of request_headers. The body is
// the sender's, which outlives the exchange: a hop does not copy it.
struct ExchangeRequest {
  std::string method;  // upper case
  Url url;
  HeaderList headers;
  std::string_view body;
};

// The connection facts the first half of the hop learned, copied into the response.
struct HopFacts {
  std::string connected_address;
  std::optional<std::string> tls_version;
  std::optional<std::string> alpn;
  bool through_http_proxy = false;  // plain http through an HTTP proxy: the absolute target
};

// The send phase of one exchange, from its start to the response head.
class SendPhase {
 public:
  // Starts the send phase and the write clock.
  explicit SendPhase(PhaseRecorder& recorder);
  // Stops the watch.
  ~SendPhase();
  SendPhase(const SendPhase&) = delete;
  SendPhase& operator=(const SendPhase&) = delete;

  // Shared, since a connection's driver may write a little longer than the exchange lives.
  const std::shared_ptr<WriteClock>& clock() const { return clock_; }

  // Starts the watch on `executor` (the awaiting task's): every 5 ms it checks whether the
  // connection has been quiet for longer than kSendQuietPeriod since the last write, and if so
  // ends the send phase at that write and starts ttfb. A plain timer rather than a second
  // coroutine raced against the head: a send pays nothing for the watch until it ticks.
  void watch_for_quiet(const boost::asio::any_io_executor& executor);

  // Called when the head arrived (or failed): stops the watch, ends the send phase at the last
  // write unless the watch already did, and starts ttfb. Returns the instant ttfb is measured
  // from.
  Instant head_arrived();

  // Records ttfb from the last write to `arrival`.
  void record_ttfb(Instant last_write, Instant arrival);

 private:
  struct Watch;

  PhaseRecorder& recorder_;
  Instant start_;
  std::shared_ptr<WriteClock> clock_ = std::make_shared<WriteClock>();
  std::shared_ptr<Watch> watch_;
};

// What the connection gave for one exchange, before decoding.
struct ReceivedResponse {
  std::uint16_t status = 0;
  std::vector<ReceivedHeader> headers;
  std::uint64_t size_bytes = 0;
  bool truncated = false;
  std::string body;
};

// Ends the download phase with its "{} bytes" detail and moves the collected body into
// `received`.
void finish_download(PhaseRecorder& recorder, Instant download_start, BodyCollector& collector,
                     ReceivedResponse& received);

// The response record: headers grouped, the body decoded under options.maxBodyBytes unless it
// was cut on arrival (then kept as received), text or base64, the timings completed, the raw
// request and response head. Never fails.
ResponseData response_data(ReceivedResponse received, const ExchangeRequest& request, const SendOptions& options,
                           PhaseRecorder& recorder, const HopFacts& facts, bool http2);

}  // namespace halvero
