// Putting the application together: the builder collects the plugins and the handler of the
// program's commands, then builds the window around the compiled-in context.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/config/context.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/plugin.hpp"
#include "app/shell/shell.hpp"
#include "core/base/result.hpp"

namespace halvero::app {

class ShellBuilder {
 public:
  // Draws the key that the page's calls must carry; fails with the system's text when the
  // random source fails.
  static Result<ShellBuilder> create();

  // Plugins are set up in the order they are added, after the shell's own (window, webview,
  // app, event, path).
  ShellBuilder& plugin(std::unique_ptr<Plugin> plugin);
  // The handler of the page's calls to the program's own commands.
  ShellBuilder& invoke_handler(InvokeHandler handler);
  // Lets a WebDriver session (WebKitWebDriver) drive the window's webview.
  ShellBuilder& automation(bool allowed);

  // Opens the display, builds the web context, the window and the bridge, sets the plugins up
  // and starts loading the page. Fails with a sentence: no display, no window in the
  // configuration, or a plugin that could not be set up.
  Result<std::unique_ptr<Shell>> build(AppContext context, GtkMainThread& main_thread);

 private:
  explicit ShellBuilder(std::string key) : key_(std::move(key)) {}

  std::string key_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_;
  bool automation_ = false;
};

}  // namespace halvero::app
