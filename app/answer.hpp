// What a command body gives back: the JSON value that resolves its call, or the one that
// rejects it. Bodies build an Answer; the dispatcher hands it to the call's reply.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "core/json/json.hpp"
#include "core/base/result.hpp"

namespace halvero::app {

struct Answer {
  bool resolved = false;
  std::string json;  // compact JSON text
  // Set on a resolving answer whose body travels beside `json` (see Reply::resolve_with_body).
  std::optional<BodyAside> body;
};

// Resolves with JSON text the body already wrote.
Answer resolve_json(std::string json);
// Resolves with JSON text and a body beside it.
Answer resolve_with_body(std::string json, BodyAside body);
Answer resolve_null();
// Resolves with `value` written compactly; a write that fails rejects with the writer's message.
Answer resolve_value(const Json& value);
// Resolves with what `write` writes as one JSON value.
Answer resolve_written(const std::function<void(JsonWriter&)>& write);
// Rejects with `text` as a JSON string: the usual failure of a command.
Answer reject_text(std::string_view text);
// Rejects with JSON text (an error object rather than a sentence).
Answer reject_json(std::string json);

// Resolves with the JSON text on success, rejects with the error text otherwise.
Answer answer_from(Result<std::string> json_or_error);

// Answers the call with the Answer.
void deliver(ReplyOnce& reply, Answer answer);

}  // namespace halvero::app
