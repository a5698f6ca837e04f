// The window-state plugin: the window's size, position, maximized, visible, decorated and
// full-screen state, kept in ".window-state.json" in the program's configuration folder, saved as
// the window changes and when it closes, and put back when the program starts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/plugin.hpp"

namespace halvero::app {

// One window's state. Sizes and positions are logical pixels; the size is the one the window
// has when neither maximized nor full screen, so that leaving either state gets it back.
struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x, y;  // none: the desktop places the window
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

// Window label -> state.
using WindowStates = std::map<std::string, WindowState>;

// The states in a file's text. An entry that is not an object with whole-number width and height
// is left out; the text as a whole not being a JSON object gives no states.
WindowStates parse_window_states(std::string_view text);

// The file's text for `states`.
std::string window_states_json(const WindowStates& states);

// Reads `path`; no states when it is missing or unreadable.
WindowStates read_window_states(const std::string& path);

// Replaces `path` with `states` (written beside it, then renamed over it), creating its folder.
// Fails with the system's text for the step that failed.
Status<> write_window_states(const std::string& path, const WindowStates& states);

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(std::string file_name) : file_name_(std::move(file_name)) {}
  ~WindowStatePlugin() override;

  std::string_view name() const override { return "window-state"; }
  // Puts the saved state of the window back (before it is first shown) and starts following it.
  Status<> setup(Shell& shell) override;
  // Saves the state of the moment.
  void closing(Shell& shell) override;

 private:
  void track(Shell& shell);
  void note_geometry(Shell& shell);
  void schedule_save(Shell& shell);
  void save(Shell& shell);

  std::string file_name_;
  std::string path_;
  WindowState last_normal_;  // size and position while neither maximized nor full screen
  unsigned pending_save_ = 0;
  Shell* shell_ = nullptr;
};

}  // namespace halvero::app
