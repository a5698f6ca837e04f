/*
 * Measures the phases of one HTTP exchange and assembles its response record. SendPhase opens the
 * send phase together with a shared write clock, which a timer-driven Watch polls for a quiet
 * connection. Either the Watch or head_arrived closes the send phase and opens ttfb, and
 * ttfb_started keeps the second from doing it again. After the head come record_ttfb and
 * finish_download, which fills the ReceivedResponse that response_data then decodes and describes.
 */
#include "core/engine/exchange_steps.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <utility>

#include "core/engine/body_decoding.hpp"
#include "core/base/text.hpp"

namespace halvero {
namespace {

// A write is noticed as the last one more than 3 ms and about 8 ms at most after it, timer delays
// aside: a tick exactly 3 ms after the write does not count as quiet, so the next one, at 8 ms,
// ends the phase.
constexpr std::chrono::milliseconds kTickInterval{5};

}  // namespace

// The watch's state, kept alive by its pending timer wait as much as by the phase. It runs on
// the task's executor, so it never runs at the same time as the task; once stopped it touches
// nothing but itself.
struct SendPhase::Watch {
  Watch(const boost::asio::any_io_executor& executor, PhaseRecorder& recorder, Instant start,
        std::shared_ptr<WriteClock> clock)
      : timer(executor), recorder(recorder), start(start), clock(std::move(clock)) {}

  static void arm(const std::shared_ptr<Watch>& self) {
    self->timer.expires_after(kTickInterval);
    self->timer.async_wait([self](const boost::system::error_code& ec) {
      // The flag is needed besides the error code: a wait that had already expired when stop
      // cancelled the timer still completes without an error.
      if (ec || self->stopped) return;
      self->tick();
      if (!self->ttfb_started) arm(self);
    });
  }

  void tick() {
    const auto last_write = clock->last_write();
    if (request_looks_sent(last_write, MonotonicClock::now())) {
      // The phase ends at the write, not at the tick that noticed it: a write 10 ms after the
      // start, seen at 15 ms, gives a send of 10 ms. The dereference holds because
      // request_looks_sent is true only with a recorded write.
      record_phase(recorder, Phase::send, elapsed_us(start, *last_write), std::nullopt);
      start_phase(recorder, Phase::ttfb);
      ttfb_started = true;
    }
  }

  void stop() {
    stopped = true;
    timer.cancel();
  }

  boost::asio::steady_timer timer;
  PhaseRecorder& recorder;
  Instant start;
  std::shared_ptr<WriteClock> clock;
  bool stopped = false;
  bool ttfb_started = false;
};

SendPhase::SendPhase(PhaseRecorder& recorder) : recorder_(recorder), start_(start_phase(recorder, Phase::send)) {
  clock_->start(MonotonicClock::now());
}

SendPhase::~SendPhase() {
  // A pending wait can outlive this object, so its handler must find the Watch stopped before it
  // reaches the recorder.
  if (watch_) watch_->stop();
}

void SendPhase::watch_for_quiet(const boost::asio::any_io_executor& executor) {
  watch_ = std::make_shared<Watch>(executor, recorder_, start_, clock_);
  Watch::arm(watch_);
}

Instant SendPhase::head_arrived() {
  const bool ttfb_started = watch_ && watch_->ttfb_started;
  if (watch_) watch_->stop();
  // With no write recorded the start stands in, so send lasts zero and ttfb counts from the start
  // of the phase.
  const Instant last_write = clock_->last_write().value_or(start_);
  if (!ttfb_started) {
    record_phase(recorder_, Phase::send, elapsed_us(start_, last_write), std::nullopt);
    start_phase(recorder_, Phase::ttfb);
  }
  return last_write;
}

void SendPhase::record_ttfb(Instant last_write, Instant arrival) {
  record_phase(recorder_, Phase::ttfb, elapsed_us(last_write, arrival), std::nullopt);
}

void finish_download(PhaseRecorder& recorder, Instant download_start, BodyCollector& collector,
                     ReceivedResponse& received) {
  record_phase(recorder, Phase::download, elapsed_us(download_start, MonotonicClock::now()),
               std::to_string(collector.received()) + " bytes");
  // The size counts every byte received, so it can exceed the length of the kept body when the
  // limit cut it.
  received.size_bytes = collector.received();
  received.truncated = collector.truncated();
  received.body = collector.release();
}

ResponseData response_data(ReceivedResponse received, const ExchangeRequest& request, const SendOptions& options,
                           PhaseRecorder& recorder, const HopFacts& facts, bool http2) {
  ResponseData response;
  response.status = received.status;
  response.headers = response_headers(received.headers);
  response.sizeBytes = received.size_bytes;
  response.truncated = received.truncated;
  std::string body = std::move(received.body);
  response.timing = recorder.complete_timings();
  response.statusText = std::string(status_text(response.status));
  response.httpVersion = std::string(http_version_name(http2));
  // The lookup is exact, which works because response_headers has already put the names in lower
  // case.
  if (auto type = first_header_value(response.headers, "content-type")) response.contentType = std::string(*type);
  // A body cut on arrival is kept as received; a decoded one stops at the same limit.
  if (!response.truncated) {
    std::optional<std::string> coding;
    if (auto value = first_header_value(response.headers, "content-encoding")) coding = ascii_lower(*value);
    DecodedBody decoded = decode_body(coding, std::move(body), options.maxBodyBytes);
    // A body that arrived whole can still be cut here: with a limit of 1000, 400 compressed bytes
    // that expand to 5000 are truncated, while sizeBytes stays 400.
    response.truncated = decoded.truncated;
    body = std::move(decoded.bytes);
  }
  present_body(response, response.contentType, std::move(body));
  response.remoteAddr = facts.connected_address;
  response.tlsVersion = facts.tls_version;
  response.alpn = facts.alpn;
  response.finalUrl = request.url.href();
  response.rawRequest = raw_request(request.method, request.url, http2, request.headers, request.body);
  // Built from fields of the response itself, so the version, status text and headers must be set
  // before this.
  response.rawResponseHead =
      raw_response_head(response.httpVersion, response.status, response.statusText, response.headers);
  return response;
}

}  // namespace halvero
