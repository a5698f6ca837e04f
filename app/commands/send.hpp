// The `send_request` command: sends one request as a task of its own that `cancel_request` can
// stop, streams its phase timings to the page and answers the response or an engine error.
#pragma once

#include <optional>
#include <string>

#include "app/answer.hpp"
#include "app/call.hpp"
#include "app/dispatcher.hpp"
#include "core/decode.hpp"
#include "core/model.hpp"
#include "core/runs.hpp"
#include "core/runtime.hpp"
#include "core/send_options.hpp"

namespace halvero::app {

// Answers {"response", "resolved"}, or rejects with the EngineError object: phase "cancelled",
// code ECANCELED and "You cancelled the request" when cancel_request aborted the send.
// Request preparation (variables, references, secrets, GraphQL, body files) is not built yet:
// the request is sent as given and is itself the resolved request.
Task<Answer> send_request(DispatchContext& context, std::string id, RequestSpec spec, StringMap variables,
                          std::optional<Runs> runs, std::optional<std::string> base_dir,
                          std::optional<SendOptions> options, EventChannel on_progress);

}  // namespace halvero::app
