// The record of a received response as the interface sees it, the choice between showing its
// body as text or as base64, and the JSON answer of a successful send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/model/model.hpp"
#include "core/engine/send_loop_rules.hpp"
#include "core/engine/timing.hpp"

namespace halvero {

// Exactly one of bodyText and bodyBase64 is present once the body has been presented.
struct ResponseData {
  std::uint16_t status = 0;
  std::string statusText;
  std::string httpVersion;  // the protocol used: "HTTP/1.1" or "HTTP/2"
  std::vector<KeyValue> headers;
  std::optional<std::string> bodyText;
  std::optional<std::string> bodyBase64;
  std::uint64_t sizeBytes = 0;     // body bytes received, before content decoding
  std::uint64_t decodedBytes = 0;  // length of the body that bodyText or bodyBase64 renders
  bool truncated = false;
  std::optional<std::string> contentType;
  Timings timing;
  std::optional<std::string> remoteAddr;
  std::optional<std::string> tlsVersion;
  std::optional<std::string> alpn;
  std::string finalUrl;
  std::vector<RedirectHop> redirects;
  std::string rawRequest;
  std::string rawResponseHead;

  bool operator==(const ResponseData&) const = default;
};

// Sets bodyText, bodyBase64 and decodedBytes from the body `bytes`: as text (invalid UTF-8
// replaced by U+FFFD) when is_text_content_type says so, otherwise as standard base64 with
// padding. A valid UTF-8 text body becomes bodyText without a copy. Never fails.
void present_body(ResponseData& response, std::optional<std::string_view> content_type, std::string bytes);

// The response as one compact object with its keys in declaration order; every absent optional
// is written as null. Cannot fail.
void write_response_data(JsonWriter& out, const ResponseData& response);
std::string to_json(const ResponseData& response);

// {"response":{..},"resolved":{..}}: the success answer of a send, `resolved` being the request
// as it was prepared. Cannot fail.
void write_send_answer(JsonWriter& out, const ResponseData& response, const RequestSpec& resolved);

}  // namespace halvero
