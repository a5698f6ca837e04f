// The answer of one call from the page. The page's promise receives one JSON text:
// {"ok": <result>} or {"err": <rejection>}, with "events": {"<channel id>": <messages sent>} for
// the channels the call opened, so that the page settles the call only after those messages.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "app/shell/page_channel.hpp"
#include "app/shell/scheme.hpp"

namespace halvero::app {

// {"<kind>":<json>,"events":<events_json>}; `json` and `events_json` are JSON texts.
std::string reply_envelope(std::string_view kind, std::string_view json, std::string_view events_json);

// `json` is an answer whose body travels beside it (see Reply::resolve_with_body). The body goes
// onto `shelf` and the answer gets "bodyUrl":"halvero://localhost/__body/<id>" after the `null` in
// its place, so the page fetches the body as a stream of its own instead of parsing it inside the
// answer. With no id to be had, the body goes back inside; so does a base64 body, which the page
// takes only inside the answer.
std::string shelve_body(std::string json, BodyAside body, BodyShelf& shelf);

// A reply envelope too big to be handed over on the main thread (WebKit copies the text there, some
// 300 ms for 100 MiB): it goes onto `shelf`, and the reply becomes
// {"shelved":"halvero://localhost/__reply/<id>"}, which the page's bridge fetches as a stream and reads
// as the reply. Nullopt, with `envelope` left as it was, when no id could be had.
std::optional<std::string> shelve_reply(std::string& envelope, BodyShelf& shelf);

// Answers a script message on the GTK main thread, whichever thread answers it. The envelope is
// built on the answering thread; a large one waits on the shelf for the page to fetch it, so the main
// thread only hands over a short reply.
class PageReply final : public Reply {
 public:
  // Takes a reference on `reply` and `context` (the message's script context).
  PageReply(std::shared_ptr<PageLink> page, WebKitScriptMessageReply* reply, JSCContext* context,
            std::shared_ptr<CallChannels> channels);
  // A reply released without an answer rejects the call, so the page never waits forever.
  ~PageReply() override;
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void resolve(std::string json) override;
  void reject(std::string json) override;
  // Leaves the body on the process's shelf for the page to fetch.
  void resolve_with_body(std::string json, BodyAside body) override;

 private:
  void answer(std::string_view kind, std::string_view json);

  std::shared_ptr<PageLink> page_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<CallChannels> channels_;
  std::atomic<bool> answered_{false};
};

}  // namespace halvero::app
