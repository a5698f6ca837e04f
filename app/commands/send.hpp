// The `send_request` command: sends one request as a task of its own that `cancel_request` can
// stop, streams its phase timings to the page and answers the response or an engine error.
#pragma once

#include <optional>
#include <string>

#include "app/answer.hpp"
#include "app/call.hpp"
#include "app/dispatcher.hpp"
#include "core/json/decode.hpp"
#include "core/engine/response.hpp"
#include "core/model/model.hpp"
#include "core/model/runs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/model/send_options.hpp"

namespace halvero::app {

// From this size on, a response's body (text or base64) travels beside the send's answer rather
// than inside it.
inline constexpr std::size_t kBodyAsideFrom = 1024 * 1024;

// The answer of a send that got its response ({"response","resolved"} as write_send_answer writes
// it). A body text or base64 of kBodyAsideFrom bytes or more is left out of the JSON text (null in
// its place) and goes beside it, so that the window can hand a text to the page apart from the
// answer and halvero-invoke can write either without a copy of the answer around it; a reply
// without such a way puts it back where it was (Reply::resolve_with_body).
Answer send_answer(ResponseData response, const RequestSpec& resolved);

// Prepares the request (response references from `runs`, `{{name}}` templates, the GraphQL
// form, the files the body names, relative ones under `base_dir`) and sends it with its auth
// kind applied (send_with_auth). Answers {"response", "resolved"}: `resolved` is the prepared
// request, and secret values are masked in it and in the response's rawRequest, finalUrl and
// redirects. Rejects with the EngineError object: before anything is sent, phase "invalid" with
// EREF, EVARS, EGRAPHQL, EFILE or EAUTH and no progress event (EAUTH also when a Digest
// challenge cannot be answered); phase "cancelled", code ECANCELED and "You cancelled the
// request" when cancel_request aborted the send. Secret references are not resolved yet:
// variables are used as given.
Task<Answer> send_request(DispatchContext& context, std::string id, RequestSpec spec, StringMap variables,
                          std::optional<Runs> runs, std::optional<std::string> base_dir,
                          std::optional<SendOptions> options, EventChannel on_progress);

}  // namespace halvero::app
