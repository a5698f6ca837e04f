#include "app/shell/scheme.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/config/compiled_config.hpp"
#include "app/shell/random_key.hpp"

namespace halvero::app {
namespace {

struct Served {
  const AssetSet* assets;
  std::string csp;
};

// "halvero://localhost/path?query#fragment" -> host "localhost", path "/path".
struct UriParts {
  std::string_view host;
  std::string_view path;
};

std::optional<UriParts> split_uri(std::string_view uri) {
  const std::string prefix = std::string(kScheme) + "://";
  if (!uri.starts_with(prefix)) return std::nullopt;
  uri.remove_prefix(prefix.size());
  uri = uri.substr(0, uri.find_first_of("?#"));
  const auto slash = uri.find('/');
  if (slash == std::string_view::npos) return UriParts{uri, "/"};
  return UriParts{uri.substr(0, slash), uri.substr(slash)};
}

// ---- The stream a set-aside body is served with ----------------------------------------
//
// WebKit reads a scheme's stream 8 KiB at a time on the main thread and sends each block to the
// page's process as a message of its own, which costs that process about twice what the read cost
// here. A memory stream answers every read at once: 100 MiB went out in under a second and the
// page's process, busy with the queued blocks, drew no frame until it had caught up (frame gaps of
// 400 ms for 50 MiB, 790 ms for 100 MiB). This one answers at once for a turn of kTurnUs, then
// holds the next read until the window paints again (a frame from the page's process: it has
// caught up), or kMaxPauseMs when the page has nothing to draw. Frame gaps while the body arrives
// are about 45-110 ms, and the body takes about 1.7 times as long. Longer turns (12 or 16 ms) or a
// fixed pause in place of the paint (16 ms) left gaps of 150-640 ms.
constexpr gint64 kTurnUs = 8000;
constexpr guint kMaxPauseMs = 32;

struct BodyStream {
  GInputStream parent;
  std::string* body;
  std::size_t at;
  gint64 turn_start;  // 0: the next read starts a turn
  GtkWidget* view;    // the window's view (weak: null once it is gone), or null
  // A read held until the view paints or kMaxPauseMs pass, with what holds it.
  GTask* held;
  GdkFrameClock* clock;
  gulong painted;
  guint timeout;
};

struct BodyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(BodyStream, body_stream, G_TYPE_INPUT_STREAM)

gssize body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  auto* self = reinterpret_cast<BodyStream*>(stream);
  const std::size_t n = std::min<std::size_t>(count, self->body->size() - self->at);
  std::memcpy(buffer, self->body->data() + self->at, n);
  self->at += n;
  return static_cast<gssize>(n);
}

void return_held_read(BodyStream* self) {
  if (self->painted != 0) g_signal_handler_disconnect(self->clock, self->painted);
  self->painted = 0;
  g_clear_object(&self->clock);
  if (self->timeout != 0) g_source_remove(self->timeout);
  self->timeout = 0;
  GTask* task = std::exchange(self->held, nullptr);
  g_task_return_int(task, GPOINTER_TO_SIZE(g_task_get_task_data(task)));
  g_object_unref(task);
}

void on_painted(GdkFrameClock*, gpointer self) { return_held_read(static_cast<BodyStream*>(self)); }

gboolean on_pause_over(gpointer self) {
  static_cast<BodyStream*>(self)->timeout = 0;
  return_held_read(static_cast<BodyStream*>(self));
  return G_SOURCE_REMOVE;
}

void body_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer data) {
  auto* self = reinterpret_cast<BodyStream*>(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  const gssize n = body_stream_read(stream, buffer, count, nullptr, nullptr);
  const gint64 now = g_get_monotonic_time();
  if (self->turn_start == 0) self->turn_start = now;
  if (n > 0 && now - self->turn_start >= kTurnUs) {
    self->turn_start = 0;
    g_task_set_task_data(task, GSIZE_TO_POINTER(static_cast<gsize>(n)), nullptr);
    self->held = task;  // the stream's reference, released by return_held_read
    GdkFrameClock* clock = self->view != nullptr ? gtk_widget_get_frame_clock(self->view) : nullptr;
    if (clock != nullptr) {
      self->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
      self->painted = g_signal_connect(clock, "after-paint", G_CALLBACK(on_painted), self);
    }
    self->timeout = g_timeout_add(kMaxPauseMs, on_pause_over, self);
    return;
  }
  // Returned from within the call, the answer still reaches WebKit from the main loop.
  g_task_return_int(task, n);
  g_object_unref(task);
}

gssize body_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void body_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<BodyStream*>(object);
  delete self->body;
  if (self->view != nullptr) g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
  G_OBJECT_CLASS(body_stream_parent_class)->finalize(object);
}

void body_stream_class_init(BodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = body_stream_finalize;
  auto* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = body_stream_read;
  input->read_async = body_stream_read_async;
  input->read_finish = body_stream_read_finish;
}

void body_stream_init(BodyStream* self) {
  self->body = nullptr;
  self->at = 0;
  self->turn_start = 0;
  self->view = nullptr;
  self->held = nullptr;
  self->clock = nullptr;
  self->painted = 0;
  self->timeout = 0;
}

SchemeAnswer plain(int status, std::string text) { return SchemeAnswer{status, "text/plain", std::move(text), {}}; }

// Files, pages and replies are read as fast as WebKit takes them, a piece a turn of the main loop; a
// body is streamed at the pace the page's process keeps up with.
GInputStream* answer_stream(WebKitURISchemeRequest* request, SchemeAnswer& answer) {
  if (answer.paced) {
    return body_stream_new(std::move(answer.body), GTK_WIDGET(webkit_uri_scheme_request_get_web_view(request)));
  }
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

void finish(WebKitURISchemeRequest* request, SchemeAnswer answer) {
  const auto size = static_cast<gint64>(answer.body.size());
  GInputStream* stream = answer_stream(request, answer);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The embedded files change only with the program, and the page is not kept between starts.
  soup_message_headers_append(headers, "Cache-Control", answer.store ? "no-cache" : "no-store");
  if (answer.policy) soup_message_headers_append(headers, "Content-Security-Policy", answer.policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* served = static_cast<const Served*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  finish(request, answer_request(*served->assets, served->csp, method ? method : "GET",
                                 webkit_uri_scheme_request_get_uri(request)));
}

}  // namespace

GInputStream* body_stream_new(std::string body, GtkWidget* view) {
  auto* self = static_cast<BodyStream*>(g_object_new(body_stream_get_type(), nullptr));
  if (view != nullptr) {
    self->view = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&self->view));
  }
  self->body = new std::string(std::move(body));
  return G_INPUT_STREAM(self);
}

std::optional<std::string> BodyShelf::put(std::string&& body, Clock::time_point now) {
  auto id = random_key();
  if (!id) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.at >= kMaxAge; });
  entries_.insert_or_assign(*id, Entry{std::move(body), now});
  return std::move(*id);
}

std::optional<std::string> BodyShelf::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(std::string(id));
  if (found == entries_.end()) return std::nullopt;
  std::string body = std::move(found->second.body);
  entries_.erase(found);
  return body;
}

std::size_t BodyShelf::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

BodyShelf& body_shelf() {
  static auto* shelf = new BodyShelf();
  return *shelf;
}

SchemeAnswer answer_request(const AssetSet& assets, std::string_view csp, std::string_view method,
                            std::string_view uri, BodyShelf& shelf) {
  if (method != "GET") return plain(405, "method not allowed");
  const auto parts = split_uri(uri);
  if (!parts || parts->host != kSchemeHost) return plain(404, "not found");
  for (const std::string_view shelved : {kBodyPath, kReplyPath}) {
    if (!parts->path.starts_with(shelved)) continue;
    auto body = shelf.take(parts->path.substr(shelved.size()));
    if (!body) return plain(404, "not found");
    SchemeAnswer answer{200, "text/plain; charset=utf-8", std::move(*body), {}};
    answer.store = false;
    answer.paced = shelved == kBodyPath;
    return answer;
  }
  auto body = assets.read(parts->path);
  if (!body) return plain(404, "not found");
  SchemeAnswer answer{200, std::string(mime_type(parts->path)), std::move(*body), {}};
  if (answer.mime == "text/html") answer.policy = page_policy(csp, assets.page_hashes(parts->path));
  return answer;
}

std::optional<std::string> page_with_policy(const AssetSet& assets, std::string_view csp, std::string_view uri) {
  SchemeAnswer answer = answer_request(assets, csp, "GET", uri);
  if (answer.status != 200 || answer.mime != "text/html" || !answer.policy) return std::nullopt;
  std::string& html = answer.body;
  const auto head = html.find("<head");
  if (head == std::string::npos) return std::nullopt;
  const auto open_end = html.find('>', head);
  if (open_end == std::string::npos) return std::nullopt;
  std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  for (char c : *answer.policy) {
    switch (c) {
      case '&': meta += "&amp;"; break;
      case '"': meta += "&quot;"; break;
      case '<': meta += "&lt;"; break;
      case '>': meta += "&gt;"; break;
      default: meta += c;
    }
  }
  meta += "\">";
  html.insert(open_end + 1, meta);
  return std::move(html);
}

void register_scheme(WebKitWebContext* context, const AssetSet& assets, const std::string& csp) {
  const std::string scheme(kScheme);
  auto* served = new Served{&assets, csp};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, served,
                                         [](gpointer data) { delete static_cast<Served*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_local_uri(std::string_view uri) {
  const auto parts = split_uri(uri);
  return parts && parts->host == kSchemeHost;
}

}  // namespace halvero::app
