// Where the webview may go: only the program's own pages (and the blank documents of frames);
// a link or new-window request that leaves them goes to the desktop's handler when the opener's
// rule says so, and nowhere otherwise.
#pragma once

#include <string>
#include <string_view>

namespace halvero::app {

class Shell;

// A link click or new-window request as the webview reports it.
struct LinkRequest {
  std::string url;
  bool new_window = false;  // the link's target (its own or the page's base) is "_blank", or window.open
  bool link_click = false;  // the user clicked a link
  unsigned mouse_button = 0;  // 1: the primary button
  bool ctrl = false, shift = false, alt = false, meta = false;
};

// The opener's rule: a left click on a link whose target is "_blank" or that is made with Ctrl
// or Shift held, neither Alt nor Meta held, to an http, https, mailto or tel address; and a
// new-window request for such an address that is not a click.
bool opens_in_desktop(const LinkRequest& request);

// Whether the webview may load `uri` itself.
bool stays_in_webview(std::string_view uri);

// Connects the webview's policy decisions of `shell`'s window to the rules above.
void guard_navigation(Shell& shell);

}  // namespace halvero::app
