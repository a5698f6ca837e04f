/*
 * Builds the GTK window and its web view from the window record and follows them until they are
 * destroyed. The constructor applies the record to a window that is still hidden, puts the view
 * into it and connects the signals; show_at_start makes it visible later. From then on the
 * handlers feed the object: a button press is kept for a later drag, and destruction, whoever
 * starts it, clears both pointers. The cleared window pointer is what alive, show_at_start and
 * destroy test.
 */
#include "app/shell/window.hpp"

#include <cstdio>

namespace halvero::app {
namespace {

// Channels run from 0 to 255 and GDK wants 0 to 1, so 51 becomes 0.2; dividing by 255.0 keeps the
// fraction that integer division would lose.
GdkRGBA to_gdk(const Rgba& color) {
  return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

// The window's own background shows wherever the page has not painted yet.
void paint_background(GtkWindow* window, const Rgba& color) {
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", color.red, color.green,
                color.blue, color.alpha / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so ours is dropped.
  g_object_unref(provider);
}

void set_icon(GtkWindow* window, const WindowIcon& icon) {
  // The buffer must hold exactly four bytes a pixel, 4096 for a 32 by 32 icon; otherwise no icon
  // is set.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
  // The bytes are borrowed, not copied: icon.rgba must stay alive and unchanged for as long as GTK
  // uses the pixbuf.
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(pixels);
}

void set_size_limits(GtkWindow* window, const WindowConfig& config) {
  GdkGeometry hints{};
  // A limit on one axis turns the hint on for both, so the other axis gets a value that does not
  // restrict it: with only max_width given, the height limit becomes G_MAXSHORT, 32767.
  int mask = 0;
  if (config.min_width || config.min_height) {
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

WebKitSettings* page_settings() {
  // The developer tools, WebKit's own navigation gestures and scripts opening windows are not
  // part of the program. WebKitGTK binds no zoom keys of its own; the page zooms through the
  // shell's zoom operation.
  return webkit_settings_new_with_settings("enable-developer-extras", FALSE,
                                           "javascript-can-open-windows-automatically", FALSE,
                                           "enable-back-forward-navigation-gestures", FALSE,
                                           "enable-page-cache", FALSE, nullptr);
}

// The page draws its own context menus; WebKit's (Back, Reload, Inspect ...) has no place in it.
gboolean suppress_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

WebKitWebView* make_view(const WindowConfig& config, WebKitWebContext* context, WebKitUserContentManager* content,
                         bool automation) {
  WebKitSettings* settings = page_settings();
  // The new view has a floating reference, which the window takes over when the constructor adds
  // the view to it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  if (config.background_color) {
    const GdkRGBA background = to_gdk(*config.background_color);
    webkit_web_view_set_background_color(view, &background);
  }
  if (!config.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(view));
  g_signal_connect(view, "context-menu", G_CALLBACK(suppress_context_menu), nullptr);
  return view;
}

}  // namespace

Window::Window(const WindowConfig& config, const WindowIcon& icon, WebKitWebContext* context,
               WebKitUserContentManager* content, bool automation)
    : label_(config.label), visible_at_start_(config.visible) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
  set_size_limits(window_, config);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_deletable(window_, config.closable);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_accept_focus(window_, config.focusable);
  gtk_window_set_focus_on_map(window_, config.focus);
  if (config.background_color) paint_background(window_, *config.background_color);
  set_icon(window_, icon);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // A position needs both coordinates; one alone is ignored.
  if (config.x && config.y) gtk_window_move(window_, static_cast<int>(*config.x), static_cast<int>(*config.y));
  // The window is not mapped yet, so GTK remembers these requests and applies them when it is
  // shown.
  if (config.maximized) gtk_window_maximize(window_);
  if (config.fullscreen) gtk_window_fullscreen(window_);

  view_ = make_view(config, context, content, automation);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // Both handlers get a plain pointer to this object, so it must not move or go away while the
  // widgets live; the deleted copy operations and the destructor ensure that.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&Window::on_button_press), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Window::on_destroy), this);
}

Window::~Window() { destroy(); }

void Window::show_at_start() {
  if (window_ == nullptr || !visible_at_start_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Window::destroy() {
  // GTK emits "destroy" during this call, so on_destroy has cleared the pointers when it returns
  // and a second call does nothing.
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

gboolean Window::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // GTK reports a double click with an extra event of another type, which is not recorded.
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<Window*>(self)->last_press_ =
        Press{event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time};
  }
  // FALSE lets the press travel on to WebKit, and so to the page.
  return FALSE;
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  window->window_ = nullptr;
  window->view_ = nullptr;
}

std::string page_uri(const WindowConfig& config) { return "halvero://localhost/" + config.url; }

}  // namespace halvero::app
