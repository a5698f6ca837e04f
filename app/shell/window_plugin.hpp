// The shell's window and webview operations ("plugin:window|…", "plugin:webview|…"): the
// window's own controls for the page's title bar, the cheap queries about the window and its
// monitors, and the page zoom. Sizes and positions in answers are physical pixels
// ({"width","height"}, {"x","y"}); set_size {width, height} and set_position {x, y} take logical
// ones. The window plugin also runs the page's drag regions: a primary-button press on an
// element carrying data-halvero-drag-region itself (not on a child) starts moving the window, a
// double press maximizes or restores it. It sends the "resized" event ({width, height}) when the
// window's size changes.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

#include "app/shell/plugin.hpp"

namespace halvero::app {

// The page script behind the drag regions; it calls the window operations through the bridge.
std::string_view drag_region_script();

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  Status<> setup(Shell& shell) override;
  Handled handle(PluginCall& call, Shell& shell) override;

 private:
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);

  Shell* shell_ = nullptr;
  int width_ = 0, height_ = 0;  // logical, as last reported to the page
};

class WebviewPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }
  Handled handle(PluginCall& call, Shell& shell) override;
};

}  // namespace halvero::app
