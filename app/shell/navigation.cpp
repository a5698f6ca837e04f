/*
 * Settles where a navigation may go: the program's own pages load in the webview, while other
 * addresses and new windows are refused and may go to the desktop instead. guard_navigation
 * connects decide to WebKit's decide-policy signal; decide turns the action into a LinkRequest,
 * tests it with stays_in_webview and opens_in_desktop, and passes an accepted address to the
 * shell's link opener. No state is kept here beyond the Shell pointer given to the signal.
 */
#include "app/shell/navigation.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "app/shell/scheme.hpp"
#include "app/shell/shell.hpp"

namespace halvero::app {
namespace {

std::string lower_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

bool desktop_scheme(std::string_view url) {
  constexpr std::array<std::string_view, 4> schemes{"http", "https", "mailto", "tel"};
  const std::string scheme = lower_scheme(url);
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

LinkRequest link_request(WebKitNavigationAction* action, bool new_window) {
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  LinkRequest request;
  request.url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  request.new_window = new_window;
  request.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  request.mouse_button = webkit_navigation_action_get_mouse_button(action);
  request.ctrl = (modifiers & GDK_CONTROL_MASK) != 0;
  request.shift = (modifiers & GDK_SHIFT_MASK) != 0;
  request.alt = (modifiers & GDK_MOD1_MASK) != 0;
  request.meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  return request;
}

void hand_to_desktop(Shell& shell, const LinkRequest& request) {
  if (opens_in_desktop(request) && shell.link_opener()) shell.link_opener()(request.url);
}

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      LinkRequest request = link_request(action, false);
      if (stays_in_webview(request.url)) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      webkit_policy_decision_ignore(decision);
      hand_to_desktop(shell, request);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // The program has one window: a new-window request never opens one.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      webkit_policy_decision_ignore(decision);
      hand_to_desktop(shell, link_request(action, true));
      return TRUE;
    }
    // Other decisions, such as those about responses, stay with WebKit: FALSE says that nothing
    // was decided here.
    default:
      return FALSE;
  }
}

}  // namespace

bool opens_in_desktop(const LinkRequest& request) {
  if (request.alt || request.meta || !desktop_scheme(request.url)) return false;
  if (!request.link_click) return request.new_window;
  // Ctrl with the primary button on an https link passes; a middle click (button 2) or a plain
  // click on a same-window link does not, and such a request then goes nowhere.
  return request.mouse_button == 1 && (request.new_window || request.ctrl || request.shift);
}

bool stays_in_webview(std::string_view uri) {
  return is_local_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

// `shell` is passed on as a raw pointer, so it must outlive the signal connection, and its window
// must already exist.
void guard_navigation(Shell& shell) {
  g_signal_connect(shell.window()->view(), "decide-policy", G_CALLBACK(decide), &shell);
}

}  // namespace halvero::app
