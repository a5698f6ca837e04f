// The request and options the exchange tests send over a direct connection, and the log of
// the phases they report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/exchange.hpp"
#include "core/engine/exchange_steps.hpp"
#include "core/model/send_options.hpp"
#include "core/engine/timing.hpp"
#include "core/url/url.hpp"

namespace halvero::test {

// The progress events of one exchange, with the instant each arrived.
class EventLog final : public ProgressSink {
 public:
  void call(PhaseTiming event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    instants_.push_back(MonotonicClock::now());
  }
  // When the first event with this word arrived.
  Instant instant_of(const std::string& word) {
    const auto words = exchange_words();
    std::lock_guard lock(mutex_);
    const std::size_t skipped = events_.size() - words.size();
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) return instants_[skipped + i];
    }
    throw std::runtime_error("no event " + word);
  }
  // The events of the exchange's own phases: "send+" for a start, "send:detail" for an end.
  std::vector<std::string> exchange_words() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> words;
    for (const PhaseTiming& e : events_) {
      if (e.phase < Phase::send) continue;
      words.push_back(std::string(phase_name(e.phase)) + (e.done ? ":" + e.detail.value_or("") : "+"));
    }
    return words;
  }

 private:
  std::mutex mutex_;
  std::vector<PhaseTiming> events_;
  std::vector<Instant> instants_;
};

// The default options with the user agent "halvero-test" and a body limit of `max_body_bytes`.
inline SendOptions exchange_options(std::uint64_t max_body_bytes) {
  SendOptions options = default_send_options();
  options.maxBodyBytes = max_body_bytes;
  options.userAgent = "halvero-test";
  return options;
}

// `method` to `url` with the header list request_headers() makes of `user_headers` for a
// direct connection (no proxy credentials).
inline ExchangeRequest exchange_request(const std::string& method, const Url& url,
                                        const std::vector<KeyValue>& user_headers, const std::string& body,
                                        const SendOptions& options, bool http2) {
  const RequestFacts facts{.url = url,
                           .method = method,
                           .user_headers = user_headers,
                           .body_length = body.size(),
                           .user_agent = options.userAgent,
                           .proxy_authorization = std::nullopt,
                           .http2 = http2};
  return ExchangeRequest{method, url, request_headers(facts), body};
}

}  // namespace halvero::test
