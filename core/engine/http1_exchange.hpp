// The second half of an HTTP/1.1 hop: one request and its response over a stream that the
// first half (core/engine/hop_connect.hpp) has already connected, with the send, ttfb and download
// phases timed, the body kept up to the size limit and decoded, and the response record filled.
#pragma once

#include <optional>
#include <string>

#include "core/engine/engine_error.hpp"
#include "core/engine/exchange.hpp"
#include "core/engine/exchange_steps.hpp"
#include "core/engine/hop_connect.hpp"
#include "core/engine/response.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/model/send_options.hpp"
#include "core/engine/timing.hpp"
#include "core/url/url.hpp"

namespace halvero {

// Writes the request, waits for the response head (informational 1xx answers skipped), reads
// the body (none for HEAD) up to options.maxBodyBytes, decodes it and fills the record. The
// send phase ends at the last write, seen either when the head arrives or once the connection
// has been quiet for more than kSendQuietPeriod; ttfb runs from that write to the head.
// Fails, before anything is written, with "invalid"/EINVAL and the text of
// check_request_headers; then with classify_exchange_error in phase "ttfb" (writing the
// request or reading the head) or "download" (the body), under the connection layer's
// descriptions: EPROTO for a head that does not parse ("invalid HTTP status-code parsed" and
// the like), ECONNRESET "connection closed before message completed" for a connection that
// ended too early, EHTTP "connection error: {system text}" for a network failure such as a
// reset, and EHTTP "error reading a body from connection: {}" for a body that does not parse.
// The stream is left as it is: the caller drops it after the hop.
Task<Result<ResponseData, EngineError>> exchange_http1(ByteStream& stream, const ExchangeRequest& request,
                                                       const SendOptions& options, PhaseRecorder& recorder,
                                                       const HopFacts& facts);

}  // namespace halvero
