#include "app/shell/page_reply.hpp"

#include <utility>

namespace halvero::app {
namespace {

constexpr std::string_view kUnanswered = "\"the call ended without an answer\"";

// From this size on, a reply is fetched by the page from the shelf. Where the shelf cannot take it,
// an answer given on another thread is turned into a script string there, in a script context of
// its own: for 100 MiB that takes the main thread's turn from about 560 ms to 320 ms (WebKit's copy
// of the string, which must happen on the main thread).
constexpr std::size_t kShelveFrom = 1024 * 1024;

// The text as a script string of `context`; the string's bytes are released once copied.
JSCValue* script_string(JSCContext* context, std::string* text) {
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, text);
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// An answer on its way to the main thread: the envelope's text, or the script string already
// made of it in a context of its own, with the reply and the message's context it goes to. It owns
// them all, so whatever was not handed to the page is released with it, also when the program
// ends before the main thread took the answer (the queued work is then dropped, never run).
struct PendingAnswer {
  std::shared_ptr<PageLink> page;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::string* text = nullptr;
  JSCContext* own_context = nullptr;
  JSCValue* value = nullptr;

  PendingAnswer() = default;
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() {
    delete text;
    if (value != nullptr) g_object_unref(value);
    if (own_context != nullptr) g_object_unref(own_context);
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
    if (context != nullptr) g_object_unref(context);
  }
};

// Hands the answer to the page, on the main thread that owns the WebKit objects; they are released
// with the answer, there too.
void return_answer(PendingAnswer& answer) {
  if (answer.page->view() == nullptr) return;
  if (answer.value == nullptr) answer.value = script_string(answer.context, std::exchange(answer.text, nullptr));
  webkit_script_message_reply_return_value(answer.reply, answer.value);
}

}  // namespace

std::string shelve_body(std::string json, BodyAside body, BodyShelf& shelf) {
  const std::size_t after = body.at + std::string_view("null").size();
  if (after > json.size() || body.base64) return with_body_inside(std::move(json), body);
  auto id = shelf.put(std::move(body.text));
  if (!id) return with_body_inside(std::move(json), body);
  std::string member = ",\"bodyUrl\":\"";
  member.append(kScheme).append("://").append(kSchemeHost).append(kBodyPath).append(*id).push_back('"');
  json.insert(after, member);
  return json;
}

std::optional<std::string> shelve_reply(std::string& envelope, BodyShelf& shelf) {
  auto id = shelf.put(std::move(envelope));
  if (!id) return std::nullopt;
  std::string reply = "{\"shelved\":\"";
  reply.append(kScheme).append("://").append(kSchemeHost).append(kReplyPath).append(*id).append("\"}");
  return reply;
}

std::string reply_envelope(std::string_view kind, std::string_view json, std::string_view events_json) {
  std::string text;
  text.reserve(json.size() + events_json.size() + kind.size() + 16);
  text.append("{\"").append(kind).append("\":").append(json).append(",\"events\":").append(events_json).push_back('}');
  return text;
}

PageReply::PageReply(std::shared_ptr<PageLink> page, WebKitScriptMessageReply* reply, JSCContext* context,
                     std::shared_ptr<CallChannels> channels)
    : page_(std::move(page)),
      reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))),
      channels_(std::move(channels)) {}

PageReply::~PageReply() {
  if (!answered_.load()) answer("err", kUnanswered);
}

void PageReply::resolve(std::string json) { answer("ok", json); }

// Done here, on the answering thread: the main thread and the page's thread then carry only the
// small answer, and the body reaches the page as a stream of the scheme.
void PageReply::resolve_with_body(std::string json, BodyAside body) {
  if (answered_.load()) return;
  answer("ok", shelve_body(std::move(json), std::move(body), body_shelf()));
}
void PageReply::reject(std::string json) { answer("err", json); }

void PageReply::answer(std::string_view kind, std::string_view json) {
  if (answered_.exchange(true)) return;
  // The reply and context references this object took pass to the answer.
  auto pending = std::make_shared<PendingAnswer>();
  pending->page = page_;
  pending->reply = reply_;
  pending->context = context_;
  std::string envelope = reply_envelope(kind, json, channels_->counts_json());
  std::optional<std::string> shelved;
  if (envelope.size() >= kShelveFrom) shelved = shelve_reply(envelope, body_shelf());
  pending->text = new std::string(shelved ? std::move(*shelved) : std::move(envelope));
  if (pending->text->size() >= kShelveFrom && !g_main_context_is_owner(g_main_context_default())) {
    // The message's context belongs to the main thread; this one is this thread's alone until
    // the main thread takes the value.
    pending->own_context = jsc_context_new();
    pending->value = script_string(pending->own_context, std::exchange(pending->text, nullptr));
  }
  page_->main_thread().post([pending = std::move(pending)] { return_answer(*pending); });
}

}  // namespace halvero::app
