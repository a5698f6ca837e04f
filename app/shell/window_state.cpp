/*
 * Keeps the window's placement in a JSON file between runs. At setup the saved entry for the
 * window's label is read and applied, then the signal handlers take over: geometry changes update
 * last_normal_, and both geometry and state changes restart a timer that ends in save. save
 * combines last_normal_ with the flags read from the window at that moment and replaces the file.
 * An empty path_ means there is nowhere to save. closing must be called while the window is alive,
 * because save does nothing afterwards.
 */
#include "app/shell/window_state.hpp"

#include "app/config_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/shell/shell.hpp"

namespace halvero::app {
namespace {

// Saving waits until the window has stopped changing for this long.
constexpr guint kSaveDelayMs = 400;

// Gives no value when the key is absent, the number is not stored as an integer (800.5, "800") or
// it lies beyond a million either way. The range also makes the narrowing to int lossless.
std::optional<int> whole_number(const Json& entry, std::string_view key) {
  auto found = entry.find(key);
  if (found == entry.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
  return static_cast<int>(value);
}

// A value of the wrong type counts as absent, so "maximized": 1 gives the fallback.
bool flag(const Json& entry, std::string_view key, bool fallback) {
  auto found = entry.find(key);
  return found != entry.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

std::string os_error(int code) { return std::system_category().message(code); }

// Whether the rectangle shows on one of the display's monitors, so a window saved on a monitor
// that has since gone is not put out of sight.
bool on_some_monitor(GdkDisplay* display, int x, int y, int width, int height) {
  const GdkRectangle window{x, y, width, height};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    // Any overlap is enough: on a single 1920 pixel wide monitor at 0, a window at x 1900 still
    // shows 20 pixels and passes, while one at 1920 does not.
    if (gdk_rectangle_intersect(&window, &area, nullptr)) return true;
  }
  return false;
}

// Overrides what the Window constructor set from the configuration. It has to run before
// show_at_start, which reads the visibility chosen in the last line.
void restore(Window& window, const WindowConfig& config, const WindowState& state) {
  GtkWindow* gtk = window.gtk_window();
  // The saved size may be below the configured minimum, for example 300 against 400, and is then
  // raised to it.
  const int width = std::max(state.width, static_cast<int>(config.min_width.value_or(1)));
  const int height = std::max(state.height, static_cast<int>(config.min_height.value_or(1)));
  gtk_window_set_default_size(gtk, width, height);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk));
  // When the saved place is off every monitor, only the position is dropped; size and flags still
  // apply.
  if (state.x && state.y && on_some_monitor(display, *state.x, *state.y, width, height)) {
    gtk_window_move(gtk, *state.x, *state.y);
  }
  gtk_window_set_decorated(gtk, state.decorated);
  if (state.maximized) gtk_window_maximize(gtk);
  if (state.fullscreen) gtk_window_fullscreen(gtk);
  window.set_visible_at_start(state.visible);
}

}  // namespace

// Unusable text gives an empty result, not an error, and a bad entry is skipped without losing the
// others. Width and height are required; the rest has defaults.
WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return states;
  for (const auto& [label, entry] : parsed->items()) {
    if (!entry.is_object()) continue;
    const auto width = whole_number(entry, "width");
    const auto height = whole_number(entry, "height");
    if (!width || !height || *width <= 0 || *height <= 0) continue;
    WindowState state;
    state.width = *width;
    state.height = *height;
    state.x = whole_number(entry, "x");
    state.y = whole_number(entry, "y");
    // Half a position is useless, so if one coordinate is missing or invalid, both are cleared.
    if (!state.x || !state.y) state.x = state.y = std::nullopt;
    state.maximized = flag(entry, "maximized", false);
    state.visible = flag(entry, "visible", true);
    state.decorated = flag(entry, "decorated", true);
    state.fullscreen = flag(entry, "fullscreen", false);
    states.emplace(label, state);
  }
  return states;
}

std::string window_states_json(const WindowStates& states) {
  Json all = Json::object();
  for (const auto& [label, state] : states) {
    Json entry = Json::object();
    entry["width"] = state.width;
    entry["height"] = state.height;
    // An unknown position is left out instead of written as 0, 0, so reading the file back gives
    // an unknown position again.
    if (state.x && state.y) {
      entry["x"] = *state.x;
      entry["y"] = *state.y;
    }
    entry["maximized"] = state.maximized;
    entry["visible"] = state.visible;
    entry["decorated"] = state.decorated;
    entry["fullscreen"] = state.fullscreen;
    all[label] = std::move(entry);
  }
  return to_pretty(all);
}

WindowStates read_window_states(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A missing file is the normal case on a first run and counts as no saved states.
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return parse_window_states(text.str());
}

// Writes a temporary file beside the target and renames it over it, so a failed write leaves the
// old file whole. The same folder matters because rename does not work across file systems.
Status<> write_window_states(const std::string& path, const WindowStates& states) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (error) return fail("cannot create " + fs::path(path).parent_path().string() + ": " + error.message());
  const std::string temporary = path + ".tmp";
  const std::string text = window_states_json(states);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot write " + temporary + ": " + os_error(errno));
  std::size_t written = 0;
  // write may take only part of the text: if 200 of 300 bytes go out, the next round starts at
  // byte 200. An interrupted call is simply repeated.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error code is saved first, since close and unlink may overwrite errno.
      const int code = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail("cannot write " + temporary + ": " + os_error(code));
    }
    written += static_cast<std::size_t>(n);
  }
  // close can report a write error that came late, so the rename happens only after it succeeds.
  if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return fail("cannot replace " + path + ": " + os_error(code));
  }
  return ok_unit;
}

WindowStatePlugin::~WindowStatePlugin() {
  // The timer's callback holds a plain pointer to this plugin and must not fire after it is gone.
  if (pending_save_ != 0) g_source_remove(pending_save_);
}

Status<> WindowStatePlugin::setup(Shell& shell) {
  shell_ = &shell;
  const WindowConfig& config = shell.window_config();
  // Starts from the configured size so that a save before the first geometry event has usable
  // numbers.
  last_normal_.width = static_cast<int>(config.width);
  last_normal_.height = static_cast<int>(config.height);
  const auto folder = app_config_folder();
  // Without a home folder there is nowhere to keep the state: the window opens as configured.
  if (!folder) return ok_unit;
  path_ = joined_path(*folder, file_name_);
  const WindowStates states = read_window_states(path_);
  if (auto saved = states.find(config.label); saved != states.end()) {
    restore(*shell.window(), config, saved->second);
    // Keeps the normal size of a window that starts maximized, as note_geometry ignores its
    // geometry until it is restored.
    last_normal_ = saved->second;
  }
  track(shell);
  return ok_unit;
}

void WindowStatePlugin::track(Shell& shell) {
  GtkWindow* window = shell.window()->gtk_window();
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* plugin = static_cast<WindowStatePlugin*>(self);
                     plugin->note_geometry(*plugin->shell_);
                     plugin->schedule_save(*plugin->shell_);
                     return FALSE;
                   }),
                   this);
  // Only a save is needed here, because save reads the flags from the window itself.
  g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* plugin = static_cast<WindowStatePlugin*>(self);
                     plugin->schedule_save(*plugin->shell_);
                     return FALSE;
                   }),
                   this);
}

void WindowStatePlugin::note_geometry(Shell& shell) {
  GtkWindow* window = shell.window()->gtk_window();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  // The size of a maximized, fullscreen or minimized window is not one to return to. An 800 by 600
  // window that is maximized is therefore saved as 800 by 600 with the maximized flag set.
  if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) != 0) return;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  last_normal_.width = width;
  last_normal_.height = height;
  last_normal_.x = x;
  last_normal_.y = y;
}

void WindowStatePlugin::schedule_save(Shell&) {
  if (path_.empty()) return;
  // Each change starts the wait again: events at 0, 100 and 300 ms lead to one save at about 700
  // ms.
  if (pending_save_ != 0) g_source_remove(pending_save_);
  pending_save_ = g_timeout_add(kSaveDelayMs, +[](gpointer self) -> gboolean {
    auto* plugin = static_cast<WindowStatePlugin*>(self);
    // Returning G_SOURCE_REMOVE ends this source, so its id is cleared to keep a later call from
    // removing a source that no longer exists.
    plugin->pending_save_ = 0;
    plugin->save(*plugin->shell_);
    return G_SOURCE_REMOVE;
  }, this);
}

// Saves at once instead of waiting for the timer, so a change made just before closing is kept.
void WindowStatePlugin::closing(Shell& shell) {
  if (pending_save_ != 0) {
    g_source_remove(pending_save_);
    pending_save_ = 0;
  }
  if (!path_.empty()) save(shell);
}

void WindowStatePlugin::save(Shell& shell) {
  Window* window = shell.window();
  if (window == nullptr || !window->alive()) return;
  GtkWindow* gtk = window->gtk_window();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  WindowState now = last_normal_;
  now.maximized = gtk_window_is_maximized(gtk) != FALSE;
  now.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  now.visible = gtk_widget_is_visible(GTK_WIDGET(gtk)) != FALSE;
  now.decorated = gtk_window_get_decorated(gtk) != FALSE;
  // The file is read again so that entries under other labels survive; only this window's entry is
  // replaced.
  WindowStates states = read_window_states(path_);
  states[window->label()] = now;
  // A state that cannot be written costs the user only the window's placement next time.
  if (auto written = write_window_states(path_, states); !written) {
    std::fprintf(stderr, "could not save the window's state: %s\n", written.error().c_str());
  }
}

}  // namespace halvero::app
