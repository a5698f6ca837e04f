// The "halvero" URI scheme: serves the embedded interface to the window from memory, at the
// origin halvero://localhost, with the content security policy on pages.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/config/assets.hpp"

namespace halvero::app {

inline constexpr std::string_view kScheme = "halvero";
inline constexpr std::string_view kSchemeHost = "localhost";

// The path under which a response body set aside for the page is fetched, once:
// halvero://localhost/__body/<id>.
inline constexpr std::string_view kBodyPath = "/__body/";
// The path under which a command's reply set aside for the page is fetched, once, from the same
// shelf: halvero://localhost/__reply/<id>.
inline constexpr std::string_view kReplyPath = "/__reply/";

// Response bodies too big to travel inside a command's answer, kept until the page fetches them.
// Each is served once under an unguessable id and then released; one the page never fetches (it
// was reloaded before it could) is released at a later put once it is kMaxAge old.
class BodyShelf {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kMaxAge = std::chrono::minutes(2);

  // Keeps `body`; answers its id (32 hex digits from the system's random source), or nullopt
  // when no random bytes could be had, leaving `body` to the caller.
  std::optional<std::string> put(std::string&& body, Clock::time_point now = Clock::now());
  // The body, removed from the shelf; nullopt for an unknown or already taken id.
  std::optional<std::string> take(std::string_view id);
  std::size_t size() const;

 private:
  struct Entry {
    std::string body;
    Clock::time_point at;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// The process's one shelf, which the scheme serves from.
BodyShelf& body_shelf();

// The stream a body from the shelf is served with: `body` as it is, its reads answered at a pace
// the page's process can take in while it goes on drawing, which `view` (the window's web view)
// shows by painting; without a view, at a fixed pace.
GInputStream* body_stream_new(std::string body, GtkWidget* view = nullptr);

// What one request is answered with.
struct SchemeAnswer {
  int status = 200;
  std::string mime;
  std::string body;
  std::optional<std::string> policy;  // the Content-Security-Policy header, on pages
  bool store = true;                   // false: the answer must not be kept (a one-time body)
  bool paced = false;                  // true: read at the pace the page's process keeps up with
};

// The answer to `method` `uri`: the asset whose key is the URI's path (query and fragment
// dropped), served with its media type, and for an HTML page with `csp` completed with the
// page's script hashes; a path under kBodyPath is the body of that id taken from `shelf` (as
// UTF-8 text, never cached, paced), one under kReplyPath likewise a reply (not paced: the page
// reads a reply whole before it can use any of it). 405 for a method other than GET, 404 for another host, an unknown key
// or a body that is not (or no longer) on the shelf.
SchemeAnswer answer_request(const AssetSet& assets, std::string_view csp, std::string_view method,
                            std::string_view uri, BodyShelf& shelf = body_shelf());

// The first page as the window loads it itself, without a request through the scheme: its HTML
// with the policy the scheme would send as a header put in as a meta element at the start of the
// head. Nothing when `uri` is not a page the scheme serves with a policy, or the page has no head.
std::optional<std::string> page_with_policy(const AssetSet& assets, std::string_view csp, std::string_view uri);

// Registers the scheme on `context` (secure, and allowed to use CORS so module scripts load).
// `assets` and `csp` must outlive the context.
void register_scheme(WebKitWebContext* context, const AssetSet& assets, const std::string& csp);

// Whether `uri` is a page of the program's own files (the scheme at its one origin).
bool is_local_uri(std::string_view uri);

}  // namespace halvero::app
