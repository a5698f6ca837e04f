// The request and options the exchange tests send over a direct connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/exchange.hpp"
#include "core/exchange_steps.hpp"
#include "core/send_options.hpp"
#include "core/url.hpp"

namespace halvero::test {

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
