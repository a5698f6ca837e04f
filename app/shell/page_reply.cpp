#include "app/shell/page_reply.hpp"

#include <utility>

namespace halvero::app {
namespace {

constexpr std::string_view kUnanswered = "\"the call ended without an answer\"";

// From this size on, an answer given on another thread is turned into a script string there, in
// a script context of its own: for 100 MiB that takes the main thread's turn from about 560 ms to
// 320 ms (WebKit's copy of the string, which must happen on the main thread).
constexpr std::size_t kOwnContextFrom = 1024 * 1024;

// The text as a script string of `context`; the string's bytes are released once copied.
JSCValue* script_string(JSCContext* context, std::string* text) {
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, text);
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// An answer on its way to the main thread: the envelope's text, or the script string already
// made of it in a context of its own.
struct Ready {
  std::string* text = nullptr;
  JSCContext* own_context = nullptr;
  JSCValue* value = nullptr;
};

// Hands the answer to the page, and releases the WebKit objects here, on the main thread that
// owns them.
void return_answer(const std::shared_ptr<PageLink>& page, WebKitScriptMessageReply* reply, JSCContext* context,
                   Ready ready) {
  if (page->view() != nullptr) {
    if (ready.value == nullptr) ready.value = script_string(context, std::exchange(ready.text, nullptr));
    webkit_script_message_reply_return_value(reply, ready.value);
  }
  delete ready.text;
  if (ready.value != nullptr) g_object_unref(ready.value);
  if (ready.own_context != nullptr) g_object_unref(ready.own_context);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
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
  Ready ready{new std::string(reply_envelope(kind, json, channels_->counts_json()))};
  if (ready.text->size() >= kOwnContextFrom && !g_main_context_is_owner(g_main_context_default())) {
    // The message's context belongs to the main thread; this one is this thread's alone until
    // the main thread takes the value.
    ready.own_context = jsc_context_new();
    ready.value = script_string(ready.own_context, std::exchange(ready.text, nullptr));
  }
  page_->main_thread().post([page = page_, reply = reply_, context = context_, ready] {
    return_answer(page, reply, context, ready);
  });
}

}  // namespace halvero::app
