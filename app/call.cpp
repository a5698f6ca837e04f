#include "app/call.hpp"

#include <cassert>

namespace halvero::app {

bool ReplyOnce::claim() {
  bool expected = false;
  const bool first = answered_.compare_exchange_strong(expected, true);
  assert(first && "a call was answered twice");
  return first;
}

void ReplyOnce::resolve(std::string json) {
  if (claim()) reply_->resolve(std::move(json));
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
