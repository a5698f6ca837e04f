// The program's window: a GtkWindow holding one WebKitWebView, shaped by the compiled-in window
// record (size, minimum size, frame, background, icon).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "app/config/compiled_config.hpp"
#include "app/config/window_icon.hpp"

namespace halvero::app {

class Window {
 public:
  // `automation`: the view is created for a WebDriver session (see ShellBuilder).
  Window(const WindowConfig& config, const WindowIcon& icon, WebKitWebContext* context,
         WebKitUserContentManager* content, bool automation);
  // Destroys the window if it still exists.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // False once the GtkWindow has been destroyed (by us or by the window system).
  bool alive() const { return window_ != nullptr; }

  // The last mouse button press on the page, which a drag of the window starts from.
  struct Press {
    guint button;
    int x_root, y_root;
    guint32 time;
  };
  std::optional<Press> last_press() const { return last_press_; }

  // Whether the window is shown when the program starts (the window record's choice unless a
  // plugin decides otherwise), and showing it then.
  void set_visible_at_start(bool visible) { visible_at_start_ = visible; }
  void show_at_start();

  void destroy();

 private:
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<Press> last_press_;
  bool visible_at_start_ = true;
};

// The page's address for a window record's URL: "halvero://localhost/" + the URL.
std::string page_uri(const WindowConfig& config);

}  // namespace halvero::app
