/*
 * Builds the Answer values that command bodies return and hands a finished one to the call's
 * reply. Text and written values pass through resolve_json or reject_text, while deliver turns the
 * stored fields back into a single ReplyOnce operation.
 */
#include "app/answer.hpp"

#include <utility>

namespace halvero::app {

Answer resolve_json(std::string json) { return Answer{true, std::move(json), std::nullopt}; }

Answer resolve_with_body(std::string json, BodyAside body) {
  return Answer{true, std::move(json), std::move(body)};
}

Answer resolve_null() { return resolve_json("null"); }

Answer resolve_value(const Json& value) {
  try {
    return resolve_json(to_compact(value));
  } catch (const nlohmann::json::exception& failure) {
    // Caught here so that a value the library cannot serialize rejects its own call instead of
    // throwing out of the command body.
    return reject_text(failure.what());
  }
}

Answer resolve_written(const std::function<void(JsonWriter&)>& write) {
  std::string json;
  JsonWriter out(json);
  write(out);
  return resolve_json(std::move(json));
}

Answer reject_text(std::string_view text) {
  std::string json;
  write_json_string(json, text);
  return Answer{false, std::move(json), std::nullopt};
}

Answer reject_json(std::string json) { return Answer{false, std::move(json), std::nullopt}; }

Answer answer_from(Result<std::string> json_or_error) {
  if (!json_or_error) return reject_text(json_or_error.error());
  return resolve_json(std::move(json_or_error).value());
}

void deliver(ReplyOnce& reply, Answer answer) {
  // A body is looked at only when the answer resolves; a rejection carries its JSON alone.
  if (answer.resolved && answer.body) {
    reply.resolve_with_body(std::move(answer.json), std::move(*answer.body));
  } else if (answer.resolved) {
    reply.resolve(std::move(answer.json));
  } else {
    reply.reject(std::move(answer.json));
  }
}

}  // namespace halvero::app
