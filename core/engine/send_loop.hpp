// Sending one request and getting one answer: the URL and method checks, one deadline over the
// whole send, and a hop per URL, following redirects until a response is the answer.
#pragma once

#include <optional>
#include <string>

#include "core/engine/engine_error.hpp"
#include "core/model/model.hpp"
#include "core/engine/response.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/model/send_options.hpp"
#include "core/engine/timing.hpp"

namespace halvero {

// The response of the last hop, with `redirects` listing every redirect followed and finalUrl
// naming the last hop's URL. `body_bytes`, when given, is the body (even empty) instead of the
// request's own body text. An https hop offers HTTP/2 when options.http2 is set and speaks it
// when the server selects "h2"; every other hop speaks HTTP/1.1.
//
// Fails with the errors of parse_request_url and parse_http_method before any hop, with the
// first hop's error unchanged, with follow_redirect's "Bad redirect location" error, or with
// deadline_error when options.timeoutMs (1 ms when 0) passes first; the hop running then is
// abandoned and its connection closed.
Task<Result<ResponseData, EngineError>> send_http_request(const RequestSpec& request,
                                                          std::optional<std::string> body_bytes,
                                                          const SendOptions& options, ProgressSink& progress);

}  // namespace halvero
