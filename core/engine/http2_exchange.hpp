// The second half of an HTTP/2 hop: one request and its response on a fresh HTTP/2 connection
// over a stream that the first half (core/engine/hop_connect.hpp) connected with TLS and ALPN "h2",
// with the send, ttfb and download phases timed, the body kept up to the size limit and
// decoded, and the response record filled.
#pragma once

#include "core/engine/engine_error.hpp"
#include "core/engine/exchange_steps.hpp"
#include "core/engine/hop_connect.hpp"
#include "core/engine/response.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/model/send_options.hpp"
#include "core/engine/timing.hpp"

namespace halvero {

// Like exchange_http1, over HTTP/2: the header list must be the one request_headers built with
// `http2` (connection headers and Host already gone); the pseudo-headers come from the URL
// (:authority is its host and non-default port). Takes the stream over for the connection,
// which ends with the hop: a body cut at options.maxBodyBytes is not read further. The send
// phase begins before the connection preface, whose writes count as the request's.
//
// Fails, before anything is written, with "invalid"/EINVAL and the text of
// check_request_headers; then with classify_exchange_error: in phase "send" when the preface
// cannot be written or the connection has already closed (ECONNRESET), "ttfb" for the response
// head, "download" for the body. A reset stream, a GOAWAY or a protocol error reads
// "http2 error: " and its cause (EHTTP); a connection that closed mid-response reads
// "connection closed before message completed" (ECONNRESET).
Task<Result<ResponseData, EngineError>> exchange_http2(ByteStream& stream, const ExchangeRequest& request,
                                                       const SendOptions& options, PhaseRecorder& recorder,
                                                       const HopFacts& facts);

}  // namespace halvero
