#include "app/shell/scheme.hpp"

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

SchemeAnswer plain(int status, std::string text) { return SchemeAnswer{status, "text/plain", std::move(text), {}}; }

void finish(WebKitURISchemeRequest* request, SchemeAnswer answer) {
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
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
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* served = static_cast<const Served*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  finish(request, answer_request(*served->assets, served->csp, method ? method : "GET",
                                 webkit_uri_scheme_request_get_uri(request)));
}

}  // namespace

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
  if (parts->path.starts_with(kBodyPath)) {
    auto body = shelf.take(parts->path.substr(kBodyPath.size()));
    if (!body) return plain(404, "not found");
    SchemeAnswer answer{200, "text/plain; charset=utf-8", std::move(*body), {}};
    answer.store = false;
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
