/*
 * Answers the page's window and webview calls on the main GTK window, and reports size changes
 * back to the page. A window call is first looked up in a table of read-only queries, whose result
 * becomes the answer; if it is not there, control tries it as an operation that acts or takes
 * arguments. Both plugins return Handled::no, leaving the call unanswered, when the name is
 * unknown or the window is gone. GTK works in logical pixels, so answers pass through size_json or
 * point_json, which multiply by the scale factor. WindowPlugin::setup must run while the window
 * and its view exist, because it adds the drag script and the resize handler to them.
 */
#include "app/shell/window_plugin.hpp"

#include <webkit2/webkit2.h>

#include <cmath>
#include <functional>
#include <map>

#include "app/shell/event.hpp"
#include "app/shell/shell.hpp"

namespace halvero::app {
namespace {

// Stops at once when window.__HALVERO__ is missing, so whatever defines that must run earlier in
// the page. The click count in event.detail picks the operation: the first press of a double click
// has 1 and asks for a drag, the second has 2 and toggles maximizing. preventDefault keeps the
// press from starting a text selection, and the empty catch drops a refusal, such as a drag
// without a recorded press.
constexpr std::string_view kDragRegionScript = R"js((function () {
  "use strict";
  var shell = window.__HALVERO__;
  if (!shell) return;
  var ATTRIBUTE = "data-halvero-drag-region";
  document.addEventListener("mousedown", function (event) {
    var target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute(ATTRIBUTE)) return;
    event.preventDefault();
    var operation = event.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
    shell.invoke("plugin:window|" + operation, {}).catch(function () {});
  });
})();)js";

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// Turns logical pixels into physical ones: 800 by 600 at scale 2 is answered as 1600 by 1200.
Json size_json(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

Json point_json(int x, int y, int scale) { return Json{{"x", x * scale}, {"y", y * scale}}; }

// A window that is not realized has no GdkWindow yet; it then counts as having no state flags, so
// has_state answers false.
GdkWindowState window_state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

bool has_state(GtkWindow* window, GdkWindowState flag) { return (window_state_of(window) & flag) != 0; }

// A missing monitor becomes JSON null, which lets the callers pass on GDK's lookup results
// unchecked. Size and position are scaled by the monitor's own factor, not the window's.
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json()},
              {"size", size_json(area.width, area.height, scale)},
              {"position", point_json(area.x, area.y, scale)},
              {"scaleFactor", scale}};
}

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

Json all_monitors(GtkWindow* window) {
  GdkDisplay* display = display_of(window);
  Json monitors = Json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  return monitors;
}

Json current_monitor(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // GDK finds the monitor through the GdkWindow, so before realization the answer is null.
  if (gdk == nullptr) return nullptr;
  return monitor_json(gdk_display_get_monitor_at_window(display_of(window), gdk));
}

// The origin is the top left corner of the window's content in root coordinates, whereas
// outer_position includes the window manager's frame. Before realization both answer 0, 0.
Json inner_position(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  int x = 0, y = 0;
  if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
  return point_json(x, y, scale_of(window));
}

Json outer_position(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) return point_json(0, 0, 1);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return point_json(frame.x, frame.y, scale_of(window));
}

Json inner_size(GtkWindow* window) {
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  return size_json(width, height, scale_of(window));
}

Json outer_size(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // Without a GdkWindow there is no frame to measure, so the inner size stands in.
  if (gdk == nullptr) return inner_size(window);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return size_json(frame.width, frame.height, scale_of(window));
}

Json cursor_position(GtkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(display_of(window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  // The position is relative to the screen, not to the window, and stays 0, 0 when the display has
  // no pointer.
  if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  return point_json(x, y, scale_of(window));
}

Json theme(GtkWindow* window) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // Either sign is enough: the preference for a dark variant, or a theme whose own name ends in
  // "-dark", such as "Adwaita-dark".
  const bool dark = prefer_dark || (name != nullptr && g_str_has_suffix(name, "-dark"));
  // g_object_get handed over a copy of the name, so it is freed here, after its last use.
  g_free(name);
  return dark ? "dark" : "light";
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

// GTK needs the button, root position and time of a real press to begin a move, and the page's
// message carries none of them. They come from the press that Window recorded before passing it to
// WebKit.
void start_dragging(PluginCall& call, Window& window) {
  const auto press = window.last_press();
  if (!press) return reject_with(call, "no mouse button press to drag the window from");
  gtk_window_begin_move_drag(window.gtk_window(), static_cast<gint>(press->button), press->x_root, press->y_root,
                             press->time);
  resolve_null(call);
}

Result<int> logical(const PluginCall& call, std::string_view key) {
  auto value = number_arg(call, key);
  if (!value) return fail(std::move(value).error());
  // NaN, infinities and magnitudes above a million are refused before the conversion, so the
  // rounded value fits an int. Halves round away from zero: 12.5 gives 13 and -12.5 gives -13.
  if (!std::isfinite(*value) || std::abs(*value) > 1e6) {
    return fail("invalid args `" + std::string(key) + "` for command `" + call.name + "`: out of range");
  }
  return static_cast<int>(std::lround(*value));
}

void set_size(PluginCall& call, GtkWindow* window) {
  auto width = logical(call, "width");
  if (!width) return reject_with(call, width.error());
  auto height = logical(call, "height");
  if (!height) return reject_with(call, height.error());
  // The check follows the rounding, so a width of 0.4 has become 0 and is refused, while 0.5 has
  // become 1 and passes.
  if (*width < 1 || *height < 1) return reject_with(call, "the window's size must be positive");
  gtk_window_resize(window, *width, *height);
  resolve_null(call);
}

// Negative coordinates are accepted. Both values are checked before the window moves, so a bad y
// does not leave x applied.
void set_position(PluginCall& call, GtkWindow* window) {
  auto x = logical(call, "x");
  if (!x) return reject_with(call, x.error());
  auto y = logical(call, "y");
  if (!y) return reject_with(call, y.error());
  gtk_window_move(window, *x, *y);
  resolve_null(call);
}

void set_zoom(PluginCall& call, WebKitWebView* view) {
  auto value = number_arg(call, "value");
  if (!value) return reject_with(call, value.error());
  // A level of 1 is normal size and 1.5 is half as large again; zero, negative and non-finite
  // levels are rejected before they reach WebKit.
  if (!std::isfinite(*value) || *value <= 0) return reject_with(call, "the zoom level must be a positive number");
  webkit_web_view_set_zoom_level(view, *value);
  resolve_null(call);
}

using WindowQuery = std::function<Json(Shell&, GtkWindow*)>;

// Built on the first call and shared afterwards. handle looks here before it calls control, so an
// entry would hide an operation of the same name there. Entries only read and must not answer the
// call themselves, since handle resolves it with what they return. Whether the window can be
// maximized or minimized comes from the configuration, not from GTK.
const std::map<std::string, WindowQuery, std::less<>>& window_queries() {
  static const std::map<std::string, WindowQuery, std::less<>> queries{
      {"get_all_windows", [](Shell& shell, GtkWindow*) { return Json::array({shell.window_config().label}); }},
      {"scale_factor", [](Shell&, GtkWindow* w) { return Json(scale_of(w)); }},
      {"inner_position", [](Shell&, GtkWindow* w) { return inner_position(w); }},
      {"outer_position", [](Shell&, GtkWindow* w) { return outer_position(w); }},
      {"inner_size", [](Shell&, GtkWindow* w) { return inner_size(w); }},
      {"outer_size", [](Shell&, GtkWindow* w) { return outer_size(w); }},
      {"is_fullscreen", [](Shell&, GtkWindow* w) { return Json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)); }},
      {"is_minimized", [](Shell&, GtkWindow* w) { return Json(has_state(w, GDK_WINDOW_STATE_ICONIFIED)); }},
      {"is_maximized", [](Shell&, GtkWindow* w) { return Json(gtk_window_is_maximized(w) != FALSE); }},
      {"is_focused", [](Shell&, GtkWindow* w) { return Json(gtk_window_is_active(w) != FALSE); }},
      {"is_decorated", [](Shell&, GtkWindow* w) { return Json(gtk_window_get_decorated(w) != FALSE); }},
      {"is_resizable", [](Shell&, GtkWindow* w) { return Json(gtk_window_get_resizable(w) != FALSE); }},
      {"is_maximizable", [](Shell& shell, GtkWindow*) { return Json(shell.window_config().maximizable); }},
      {"is_minimizable", [](Shell& shell, GtkWindow*) { return Json(shell.window_config().minimizable); }},
      {"is_closable", [](Shell&, GtkWindow* w) { return Json(gtk_window_get_deletable(w) != FALSE); }},
      {"is_visible", [](Shell&, GtkWindow* w) { return Json(gtk_widget_is_visible(GTK_WIDGET(w)) != FALSE); }},
      {"is_enabled", [](Shell&, GtkWindow* w) { return Json(gtk_widget_is_sensitive(GTK_WIDGET(w)) != FALSE); }},
      {"is_always_on_top", [](Shell&, GtkWindow* w) { return Json(has_state(w, GDK_WINDOW_STATE_ABOVE)); }},
      {"title", [](Shell&, GtkWindow* w) { return Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""); }},
      {"theme", [](Shell&, GtkWindow* w) { return theme(w); }},
      {"current_monitor", [](Shell&, GtkWindow* w) { return current_monitor(w); }},
      {"primary_monitor",
       [](Shell&, GtkWindow* w) { return monitor_json(gdk_display_get_primary_monitor(display_of(w))); }},
      {"available_monitors", [](Shell&, GtkWindow* w) { return all_monitors(w); }},
      {"cursor_position", [](Shell&, GtkWindow* w) { return cursor_position(w); }},
  };
  return queries;
}

void monitor_from_point(PluginCall& call, GtkWindow* window) {
  auto x = logical(call, "x");
  if (!x) return reject_with(call, x.error());
  auto y = logical(call, "y");
  if (!y) return reject_with(call, y.error());
  // The point arrives in physical pixels, unlike the one for set_position, and GDK wants logical
  // ones: 2560 at scale 2 becomes 1280. logical() serves here only to check and round the numbers.
  const int scale = scale_of(window);
  resolve_with(call, monitor_json(gdk_display_get_monitor_at_point(display_of(window), *x / scale, *y / scale)));
}

// Operations that change the window.
bool control(PluginCall& call, Shell& shell, Window& window) {
  // Branches that answer the call themselves return true at once; the others fall through to the
  // shared null answer at the end. An unknown name returns false with the call still open, so no
  // branch may both answer and fall through.
  GtkWindow* gtk = window.gtk_window();
  const std::string& op = call.command;
  if (op == "minimize") {
    gtk_window_iconify(gtk);
  } else if (op == "toggle_maximize") {
    toggle_maximize(gtk);
  } else if (op == "internal_toggle_maximize") {
    // The drag region's double press respects the window's limits and is still answered when
    // nothing changes; the plain "toggle_maximize" does not check them.
    if (gtk_window_get_resizable(gtk) && shell.window_config().maximizable) toggle_maximize(gtk);
  } else if (op == "close") {
    shell.request_close();
  } else if (op == "destroy") {
    // Not inside the page's own message: the webview must not be destroyed under its caller.
    resolve_null(call);
    // The task keeps a reference to the shell, which must still exist when the main loop runs it.
    shell.main_thread().post([&shell] { shell.destroy_window(); });
    return true;
  } else if (op == "start_dragging") {
    start_dragging(call, window);
    return true;
  } else if (op == "set_size") {
    set_size(call, gtk);
    return true;
  } else if (op == "set_position") {
    set_position(call, gtk);
    return true;
  } else if (op == "monitor_from_point") {
    monitor_from_point(call, gtk);
    return true;
  } else {
    return false;
  }
  resolve_null(call);
  return true;
}

}  // namespace

std::string_view drag_region_script() { return kDragRegionScript; }

Status<> WindowPlugin::setup(Shell& shell) {
  shell_ = &shell;
  Window& window = *shell.window();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view());
  // WebKit takes a zero-terminated string, which a string_view does not promise, hence the copy.
  const std::string script(kDragRegionScript);
  // Only the top frame gets the script, so elements inside embedded frames do not act as drag
  // regions.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // The handler holds a plain pointer to this plugin, so the plugin must outlive the GtkWindow.
  g_signal_connect(window.gtk_window(), "configure-event", G_CALLBACK(&WindowPlugin::on_configure), this);
  return ok_unit;
}

gboolean WindowPlugin::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
  auto* plugin = static_cast<WindowPlugin*>(self);
  // GTK sends this event for moves as well, so an unchanged size is dropped. The stored size
  // starts at 0 by 0, which makes the first real size count as a change. FALSE leaves the event to
  // GTK's own handling.
  if (event->width == plugin->width_ && event->height == plugin->height_) return FALSE;
  plugin->width_ = event->width;
  plugin->height_ = event->height;
  const int scale = gtk_widget_get_scale_factor(widget);
  plugin->shell_->events().emit(kResizedEvent, size_json(event->width, event->height, scale));
  return FALSE;
}

Handled WindowPlugin::handle(PluginCall& call, Shell& shell) {
  Window* window = shell.window();
  if (window == nullptr || !window->alive()) return Handled::no;
  const auto& queries = window_queries();
  if (auto query = queries.find(call.command); query != queries.end()) {
    // Queries have no way to fail: what they return, null included, is sent as a successful
    // answer.
    resolve_with(call, query->second(shell, window->gtk_window()));
    return Handled::yes;
  }
  return control(call, shell, *window) ? Handled::yes : Handled::no;
}

Handled WebviewPlugin::handle(PluginCall& call, Shell& shell) {
  Window* window = shell.window();
  if (window == nullptr || !window->alive()) return Handled::no;
  const std::string& op = call.command;
  if (op == "get_all_webviews") {
    // There is a single view, and it goes by the label of its window.
    const std::string& label = shell.window_config().label;
    resolve_with(call, Json::array({Json{{"label", label}, {"windowLabel", label}}}));
  } else if (op == "webview_position") {
    // The view is the window's only child and fills it, so its position is constant.
    resolve_with(call, point_json(0, 0, 1));
  } else if (op == "webview_size") {
    GtkAllocation area;
    // The allocation is in logical pixels; size_json converts it with the window's scale.
    gtk_widget_get_allocation(GTK_WIDGET(window->view()), &area);
    resolve_with(call, size_json(area.width, area.height, scale_of(window->gtk_window())));
  } else if (op == "internal_toggle_devtools") {
    // The developer tools are not part of the program.
    resolve_null(call);
  } else if (op == "set_webview_zoom") {
    // set_zoom answers in both cases, so a rejected level still counts as handled.
    set_zoom(call, window->view());
  } else {
    return Handled::no;
  }
  return Handled::yes;
}

}  // namespace halvero::app
