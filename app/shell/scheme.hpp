// The "halvero" URI scheme: serves the embedded interface to the window from memory, at the
// origin halvero://localhost, with the content security policy on pages.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/config/assets.hpp"

namespace halvero::app {

inline constexpr std::string_view kScheme = "halvero";
inline constexpr std::string_view kSchemeHost = "localhost";

// What one request is answered with.
struct SchemeAnswer {
  int status = 200;
  std::string mime;
  std::string body;
  std::optional<std::string> policy;  // the Content-Security-Policy header, on pages
};

// The answer to `method` `uri`: the asset whose key is the URI's path (query and fragment
// dropped), served with its media type, and for an HTML page with `csp` completed with the
// page's script hashes. 405 for a method other than GET, 404 for another host or an unknown key.
SchemeAnswer answer_request(const AssetSet& assets, std::string_view csp, std::string_view method,
                            std::string_view uri);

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
