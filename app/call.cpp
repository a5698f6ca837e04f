/*
 * Puts a body set beside an answer back into its JSON, and lets one answer per call through to the
 * Reply. Each ReplyOnce operation must win claim before it touches the reply.
 */
#include "app/call.hpp"

#include <cassert>

namespace halvero::app {

std::string with_body_inside(std::string json, const BodyAside& body) {
  constexpr std::string_view kNull = "null";
  // The bounds test comes first because compare throws when the position is past the end.
  if (body.at > json.size() || json.compare(body.at, kNull.size(), kNull) != 0) {
    assert(false && "a body aside names no null in its answer");
    return json;
  }
  std::string out;
  // Room for the escapes a text needs now and then; write_json_string grows it when a text needs more.
  out.reserve(json.size() + body.text.size() + body.text.size() / 16 + 16);
  // With {"b":null}, at 5 and text hi, this copies {"b": then writes "hi" and appends the closing
  // brace from offset 9.
  out.append(json, 0, body.at);
  write_json_string(out, body.text);
  out.append(json, body.at + kNull.size());
  return out;
}

bool ReplyOnce::claim() {
  bool expected = false;
  // The exchange is atomic, so of several threads answering together exactly one gets true.
  const bool first = answered_.compare_exchange_strong(expected, true);
  assert(first && "a call was answered twice");
  return first;
}

void ReplyOnce::resolve(std::string json) {
  if (claim()) reply_->resolve(std::move(json));
}

void ReplyOnce::resolve_with_body(std::string json, BodyAside body) {
  if (claim()) reply_->resolve_with_body(std::move(json), std::move(body));
}

void ReplyOnce::reject(std::string json) {
  if (claim()) reply_->reject(std::move(json));
}

void ReplyOnce::reject_text(std::string_view text) {
  std::string json;
  write_json_string(json, text);
  reject(std::move(json));
}

}  // namespace halvero::app
