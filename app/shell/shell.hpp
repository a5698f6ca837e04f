// The built desktop application: the one window with its webview, the bridge, the plugins and
// the events, around the context the program was built with. Lives on the GTK main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config/context.hpp"
#include "app/shell/event.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/page_channel.hpp"
#include "app/shell/plugin.hpp"
#include "app/shell/window.hpp"

namespace halvero::app {

class Bridge;

class Shell {
 public:
  Shell(AppContext context, GtkMainThread& main_thread);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const AppContext& context() const { return context_; }
  const WindowConfig& window_config() const { return context_.config.windows.front(); }
  GtkMainThread& main_thread() { return main_thread_; }
  EventHub& events() { return events_; }
  // How answers and channel messages reach the page, from any thread.
  const std::shared_ptr<PageLink>& page_link() const { return page_link_; }

  // The window; null once it has been destroyed.
  Window* window() { return window_.get(); }

  // The plugin registered under `name`, or null.
  Plugin* plugin(std::string_view name);

  // The window's close request: the page decides when it listens for "close-requested" (it then
  // calls "destroy"); otherwise the window closes at once.
  void request_close();
  // Closes the window now; the main loop ends with it.
  void destroy_window();

  // Where links that leave the program go (the opener plugin sets it): called with the address
  // of a link or new-window request that the opener's rules send to the desktop.
  using LinkOpener = std::function<void(const std::string& url)>;
  void set_link_opener(LinkOpener opener) { link_opener_ = std::move(opener); }
  const LinkOpener& link_opener() const { return link_opener_; }

  // Runs the main loop until the window closes or the process gets SIGINT or SIGTERM (which
  // close the window as the page's "destroy" does).
  void run();

 private:
  friend class ShellBuilder;

  AppContext context_;
  GtkMainThread& main_thread_;
  EventHub events_;
  std::shared_ptr<PageLink> page_link_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<Bridge> bridge_;
  LinkOpener link_opener_;
};

}  // namespace halvero::app
