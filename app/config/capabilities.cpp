/*
 * Decides from a fixed table whether a page may call an operation and whether the opener may open
 * an address. build_grants fills a map from plugin and command to grants, and capability_table
 * keeps it together with the address patterns. check turns away non-local pages first, then splits
 * the name, looks it up and matches the window label against the patterns of its grants.
 * Operations absent from the table are refused, while names without the plugin: prefix need only a
 * local page.
 */
#include "app/config/capabilities.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <initializer_list>

namespace halvero::app {
namespace {

bool glob_matches(const std::string& pattern, std::string_view text) {
  // fnmatch reads C strings and would stop at an embedded NUL, judging only the part before it, so
  // such text matches no pattern.
  if (text.find('\0') != std::string_view::npos) return false;
  return fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

// Grants every command of one permission set to the window "main".
void grant(CapabilityTable::Grants& table, std::string_view plugin, std::initializer_list<std::string_view> commands) {
  for (auto command : commands) {
    // operator[] creates the entry on the first grant; a later grant of the same operation is
    // appended and leaves the earlier one in place.
    table[OperationKey{std::string(plugin), std::string(command)}].push_back(OperationGrant{{"main"}});
  }
}

// The permission sets granted to the interface: the default sets of the built-in plugins, then
// the window, webview, clipboard, dialog and opener permissions the interface asks for. An
// operation that two of them name holds two grants.
CapabilityTable::Grants build_grants() {
  CapabilityTable::Grants t;
  grant(t, "window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                      "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                      "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
                      "title", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                      "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
                      "internal_toggle_maximize"});
  grant(t, "webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
  grant(t, "app", {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
                   "remove_listener", "supports_multiple_windows"});
  grant(t, "event", {"listen", "unlisten", "emit", "emit_to"});
  grant(t, "path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                    "is_absolute"});
  grant(t, "image", {"new", "from_bytes", "from_path", "rgba", "size"});
  grant(t, "menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                    "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                    "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
                    "is_checked", "set_checked", "set_icon"});
  grant(t, "tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                    "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
                    "set_show_menu_on_left_click"});
  grant(t, "resources", {"close"});

  // close, set_size and start_dragging come only from this list, so dropping one makes check
  // refuse it, whereas scale_factor would keep its grant from the list above.
  for (auto command : {"close", "destroy", "minimize", "set_position", "set_size", "start_dragging",
                       "toggle_maximize", "internal_toggle_maximize", "is_fullscreen", "is_maximized",
                       "outer_position", "outer_size", "scale_factor"})
    grant(t, "window", {command});
  grant(t, "webview", {"set_webview_zoom"});
  grant(t, "clipboard-manager", {"read_text"});
  grant(t, "clipboard-manager", {"write_text"});
  grant(t, "dialog", {"message", "save", "open"});
  grant(t, "opener", {"open_url", "reveal_item_in_dir"});
  grant(t, "opener", {"reveal_item_in_dir"});
  return t;
}

Err<std::string> refused(std::string_view name) {
  return fail("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace

std::optional<OperationKey> operation_key(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  // The first bar splits the name: plugin:window|set_size loses its 7-character prefix, the bar is
  // then at 6, and the key is window and set_size. Later bars stay in the command.
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return OperationKey{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

Status<> CapabilityTable::check(std::string_view name, std::string_view window_label, bool is_local) const {
  // Nothing is granted to content from elsewhere, the program's own commands included.
  if (!is_local) return refused(name);
  auto key = operation_key(name);
  // Without a key the name either has the prefix but no bar, which is refused, or lacks the prefix
  // and passes as one of the program's own commands.
  if (!key) return name.starts_with("plugin:") ? refused(name) : Status<>(ok_unit);
  auto entry = granted_.find(*key);
  if (entry == granted_.end()) return refused(name);
  // One matching pattern in one grant is enough, so a further grant can widen access but not
  // narrow it.
  for (const auto& grant : entry->second) {
    for (const auto& pattern : grant.windows) {
      if (glob_matches(pattern, window_label)) return ok_unit;
    }
  }
  return refused(name);
}

Status<> CapabilityTable::opener_allows(std::string_view url) const {
  if (std::any_of(opener_urls_.begin(), opener_urls_.end(), [&](const auto& p) { return glob_matches(p, url); }))
    return ok_unit;
  return fail("Not allowed to open url " + std::string(url));
}

const CapabilityTable& capability_table() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const CapabilityTable table(build_grants(), {"mailto:*", "tel:*", "http://*", "https://*"});
  return table;
}

Status<> check_capability(std::string_view name, std::string_view window_label, bool is_local) {
  return capability_table().check(name, window_label, is_local);
}

Status<> opener_allows(std::string_view url) { return capability_table().opener_allows(url); }

}  // namespace halvero::app
