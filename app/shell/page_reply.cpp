#include "app/shell/page_reply.hpp"

#include <utility>

#include "core/json/json.hpp"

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

// The end of the JSON string literal that starts at `at` (a quote), just past its closing quote,
// or npos when it is not closed.
std::size_t string_end(std::string_view json, std::size_t at) {
  for (std::size_t i = at + 1; i < json.size(); ++i) {
    const std::size_t next = json.find_first_of("\\\"", i);
    if (next == std::string_view::npos) return next;
    if (json[next] == '"') return next + 1;
    i = next + 1;  // the escaped character
  }
  return std::string_view::npos;
}

// Where the string literal of the response's bodyText lies: [begin, end) including its quotes.
// Walks the members of the "response" object (only its headers come before the body).
std::optional<std::pair<std::size_t, std::size_t>> body_literal(std::string_view json) {
  constexpr std::string_view kHead = "{\"response\":{";
  if (!json.starts_with(kHead)) return std::nullopt;
  int depth = 1;  // inside the response object
  for (std::size_t i = kHead.size(); i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      const std::size_t end = string_end(json, i);
      if (end == std::string_view::npos) return std::nullopt;
      const bool key = depth == 1 && end < json.size() && json[end] == ':';
      if (key && json.substr(i, end - i) == "\"bodyText\"") {
        if (end + 1 >= json.size() || json[end + 1] != '"') return std::nullopt;
        const std::size_t value_end = string_end(json, end + 1);
        if (value_end == std::string_view::npos) return std::nullopt;
        return std::pair{end + 1, value_end};
      }
      i = end - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return std::nullopt;  // the response ended without a body text
    }
  }
  return std::nullopt;
}

}  // namespace

std::string shelve_send_body(std::string answer, BodyShelf& shelf) {
  const auto literal = body_literal(answer);
  if (!literal) return answer;
  const auto [begin, end] = *literal;
  auto text = parse_json(std::string_view(answer).substr(begin, end - begin));
  if (!text || !text->is_string()) return answer;
  auto id = shelf.put(std::move(text->get_ref<std::string&>()));
  if (!id) return answer;
  std::string out;
  out.reserve(answer.size() - (end - begin) + 96);
  out.append(answer, 0, begin);
  out.append("null,\"bodyUrl\":\"").append(kScheme).append("://").append(kSchemeHost).append(kBodyPath);
  out.append(*id).push_back('"');
  out.append(answer, end);
  return out;
}

std::string reply_envelope(std::string_view kind, std::string_view json, std::string_view events_json) {
  std::string text;
  text.reserve(json.size() + events_json.size() + kind.size() + 16);
  text.append("{\"").append(kind).append("\":").append(json).append(",\"events\":").append(events_json).push_back('}');
  return text;
}

PageReply::PageReply(std::shared_ptr<PageLink> page, WebKitScriptMessageReply* reply, JSCContext* context,
                     std::shared_ptr<CallChannels> channels, bool shelve_body)
    : page_(std::move(page)),
      reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))),
      channels_(std::move(channels)),
      shelve_body_(shelve_body) {}

PageReply::~PageReply() {
  if (!answered_.load()) answer("err", std::string(kUnanswered));
}

void PageReply::resolve(std::string json) { answer("ok", std::move(json)); }
void PageReply::reject(std::string json) { answer("err", std::move(json)); }

void PageReply::answer(std::string_view kind, std::string json) {
  if (answered_.exchange(true)) return;
  // Done here, on the answering thread: the main thread and the page's thread then carry only
  // the small answer, and the body reaches the page as a stream of the scheme.
  if (shelve_body_ && kind == "ok" && json.size() >= kShelveBodyFrom) json = shelve_send_body(std::move(json), body_shelf());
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
