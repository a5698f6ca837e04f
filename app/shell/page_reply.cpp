#include "app/shell/page_reply.hpp"

namespace halvero::app {
namespace {

constexpr std::string_view kUnanswered = "\"the call ended without an answer\"";

// Hands the envelope to the page: the text becomes a script string in WebKit's own copy, and the
// WebKit objects are released here, on the main thread that owns them.
void return_text(const std::shared_ptr<PageLink>& page, WebKitScriptMessageReply* reply, JSCContext* context,
                 std::string* text) {
  if (page->view() != nullptr) {
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, text);
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    delete text;
  }
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

}  // namespace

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
void PageReply::reject(std::string json) { answer("err", json); }

void PageReply::answer(std::string_view kind, std::string_view json) {
  if (answered_.exchange(true)) return;
  auto* text = new std::string(reply_envelope(kind, json, channels_->counts_json()));
  page_->main_thread().post([page = page_, reply = reply_, context = context_, text] {
    return_text(page, reply, context, text);
  });
}

}  // namespace halvero::app
