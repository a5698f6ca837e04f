// The answer of one call from the page. The page's promise receives one JSON text:
// {"ok": <result>} or {"err": <rejection>}, with "events": {"<channel id>": <messages sent>} for
// the channels the call opened, so that the page settles the call only after those messages.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "app/shell/page_channel.hpp"
#include "app/shell/scheme.hpp"

namespace halvero::app {

// {"<kind>":<json>,"events":<events_json>}; `json` and `events_json` are JSON texts.
std::string reply_envelope(std::string_view kind, std::string_view json, std::string_view events_json);

// From this size of its answer on, a send's response body does not travel inside the answer.
inline constexpr std::size_t kShelveBodyFrom = 1024 * 1024;

// `answer` is send_request's answer, {"response":{...,"bodyText":<string or null>,...},...} as the
// program writes it. When its body text is a string, the text goes onto `shelf` and the answer
// comes back with "bodyText":null,"bodyUrl":"halvero://localhost/__body/<id>" in its place, so
// the page fetches the body as a stream of its own instead of parsing it inside the answer.
// Anything else (no body text, an answer of another shape, no id to be had) comes back as it was.
std::string shelve_send_body(std::string answer, BodyShelf& shelf);

// Answers a script message on the GTK main thread, whichever thread answers it. The envelope is
// built on the answering thread, so a large answer costs the main thread only WebKit's own work.
class PageReply final : public Reply {
 public:
  // Takes a reference on `reply` and `context` (the message's script context). With
  // `shelve_body`, the call is send_request's and a large answer leaves its body on the shelf.
  PageReply(std::shared_ptr<PageLink> page, WebKitScriptMessageReply* reply, JSCContext* context,
            std::shared_ptr<CallChannels> channels, bool shelve_body = false);
  // A reply released without an answer rejects the call, so the page never waits forever.
  ~PageReply() override;
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void resolve(std::string json) override;
  void reject(std::string json) override;

 private:
  void answer(std::string_view kind, std::string json);

  std::shared_ptr<PageLink> page_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<CallChannels> channels_;
  bool shelve_body_;
  std::atomic<bool> answered_{false};
};

}  // namespace halvero::app
