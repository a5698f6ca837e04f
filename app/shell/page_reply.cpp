#include "app/shell/page_reply.hpp"

#include <cstring>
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

// The next quote or backslash at or after `at`, or the end of `json`. JSON text holds no NUL byte (the
// writer escapes every control character), so the C library's scan, fast in every build, runs to the
// end; a NUL inside counts as the end, and the caller sees a literal that is not closed.
std::size_t next_special(const std::string& json, std::size_t at) {
  if (at >= json.size()) return json.size();
  const std::size_t found = at + std::strcspn(json.c_str() + at, "\"\\");
  return found < json.size() && json[found] == '\0' ? json.size() : found;
}

// The end of the JSON string literal that starts at `at` (a quote), just past its closing quote,
// or npos when it is not closed.
std::size_t string_end(const std::string& json, std::size_t at) {
  for (std::size_t i = next_special(json, at + 1); i < json.size(); i = next_special(json, i + 2)) {
    if (json[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a \u escape at `at` (just past the "u"), or -1.
long hex4(const std::string& json, std::size_t at) {
  if (at + 4 > json.size()) return -1;
  long value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int digit = hex_digit(json[at + k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Writes `code` as UTF-8 at `to`; answers the end of what it wrote.
char* put_utf8(char* to, unsigned long code) {
  if (code < 0x80) {
    *to++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *to++ = static_cast<char>(0xC0 | (code >> 6));
    *to++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *to++ = static_cast<char>(0xE0 | (code >> 12));
    *to++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *to++ = static_cast<char>(0xF0 | (code >> 18));
    *to++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *to++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return to;
}

// The character an escape letter other than 'u' stands for, or 0.
char unescaped(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

struct Decoded {
  std::string text;
  std::size_t end;  // just past the closing quote
};

// The text of the JSON string literal that starts at `at` (a quote). The general reader takes about
// a second for a 50 MiB body; this copies the runs between escapes whole, into a buffer sized once
// (the text is never longer than its literal). Fails on a literal that is not closed, an unknown
// escape or a lone surrogate.
std::optional<Decoded> decode_string(const std::string& json, std::size_t at) {
  std::string out(json.size() - at, '\0');
  char* to = out.data();
  std::size_t i = at + 1;
  for (;;) {
    const std::size_t special = next_special(json, i);
    std::memcpy(to, json.data() + i, special - i);
    to += special - i;
    if (special >= json.size()) return std::nullopt;
    if (json[special] == '"') {
      out.resize(static_cast<std::size_t>(to - out.data()));
      return Decoded{std::move(out), special + 1};
    }
    if (special + 1 >= json.size()) return std::nullopt;
    const char letter = json[special + 1];
    i = special + 2;
    if (letter != 'u') {
      const char plain = unescaped(letter);
      if (plain == 0) return std::nullopt;
      *to++ = plain;
      continue;
    }
    const long unit = hex4(json, i);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return std::nullopt;
    i += 4;
    unsigned long code = static_cast<unsigned long>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = json.compare(i, 2, "\\u") == 0 ? hex4(json, i + 2) : -1;
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      code = 0x10000 + ((code - 0xD800) << 10) + static_cast<unsigned long>(low - 0xDC00);
      i += 6;
    }
    to = put_utf8(to, code);
  }
}

// Where the string value of the response's bodyText starts (its opening quote). Walks the members
// of the "response" object (only its headers come before the body).
std::optional<std::size_t> body_value(const std::string& json) {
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
        return end + 1;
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
  const auto begin = body_value(answer);
  if (!begin) return answer;
  auto text = decode_string(answer, *begin);
  if (!text) return answer;
  const std::size_t end = text->end;
  auto id = shelf.put(std::move(text->text));
  if (!id) return answer;
  std::string out;
  out.reserve(answer.size() - (end - *begin) + 96);
  out.append(answer, 0, *begin);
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
