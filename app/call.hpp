// One call of the interface as the window shell (or the headless driver) hands it to the
// dispatcher: a command name, its arguments and a reply handle that answers exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/json/json.hpp"
#include "core/base/result.hpp"

namespace halvero::app {

// A string value of an answer that travels beside its JSON text instead of inside it (a response
// body of 100 MiB): the JSON holds `null` at `at` in its place.
struct BodyAside {
  std::string text;  // valid UTF-8, as every JSON string's value
  std::size_t at = 0;
  // The body as base64 (bodyBase64) rather than as text (bodyText): the window's page takes only
  // a body text beside its answer.
  bool base64 = false;
};

// The JSON text with the aside's text put back in place of its `null`, as the JSON writer writes a
// string.
std::string with_body_inside(std::string json, const BodyAside& body);

// Answers one call. The operations take compact JSON text: answers can be large (a response
// body of 100 MiB), so they are written once and never re-parsed on the way to the page.
// Implementations may be called from any thread and must deliver the answer where the shell
// wants it (the GTK main thread in the window).
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string json) = 0;
  // Resolves with a body beside the JSON text; a reply that has no other way for it resolves with
  // the body inside, so its answer is the same as if it had been written there.
  virtual void resolve_with_body(std::string json, BodyAside body) {
    resolve(with_body_inside(std::move(json), body));
  }
};

// Guards a Reply so that it answers once: later answers are dropped (and are a bug, caught
// by the assertion in debug builds).
class ReplyOnce {
 public:
  explicit ReplyOnce(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}
  void resolve(std::string json);
  void resolve_with_body(std::string json, BodyAside body);
  void reject(std::string json);
  // Rejects with a JSON string holding `text`.
  void reject_text(std::string_view text);
  bool answered() const { return answered_.load(); }

 private:
  bool claim();
  std::shared_ptr<Reply> reply_;
  std::atomic<bool> answered_{false};
};

// The receiving end of an event channel, created by the shell for a channel argument.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // Delivers one message (compact JSON text); false when the page side is gone.
  virtual bool deliver(std::string json) = 0;
};

// The channel through which a command's events reach the interface, in order.
class EventChannel {
 public:
  EventChannel() = default;
  explicit EventChannel(std::shared_ptr<ChannelSink> sink) : sink_(std::move(sink)) {}
  // Sends one message; false when there is no receiver any more. Never waits.
  bool send(std::string json) const { return sink_ && sink_->deliver(std::move(json)); }
  explicit operator bool() const { return static_cast<bool>(sink_); }

 private:
  std::shared_ptr<ChannelSink> sink_;
};

// Arguments that arrived as raw bytes instead of JSON.
struct RawBytes {
  std::string bytes;
};

// Turns the JSON value of an event-channel argument (the reference the page created) into a
// channel, or fails with the reader's message. Supplied by the shell with each call.
using ChannelOpener = std::function<Result<EventChannel>(const Json& value, std::string_view key)>;

struct Call {
  std::string name;
  std::variant<Json, RawBytes> args;
  std::shared_ptr<Reply> reply;
  ChannelOpener open_channel;
};

}  // namespace halvero::app
