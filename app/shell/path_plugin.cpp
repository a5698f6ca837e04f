/*
 * Answers the page's request for one of the user's standard folders: handle takes the command,
 * resolve_directory reads the name, and desktop_folder looks it up through GLib.
 */
#include "app/shell/path_plugin.hpp"

#include <glib.h>

namespace halvero::app {
namespace {

// The strings belong to GLib and must not be freed. A special folder that is not set up can also
// come back as null, and is then rejected like an unknown name.
const char* desktop_folder(std::string_view name) {
  if (name == "home") return g_get_home_dir();
  if (name == "config") return g_get_user_config_dir();
  if (name == "data") return g_get_user_data_dir();
  if (name == "cache") return g_get_user_cache_dir();
  if (name == "temp") return g_get_tmp_dir();
  if (name == "desktop") return g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return nullptr;
}

void resolve_directory(PluginCall& call) {
  auto directory = string_arg(call, "directory");
  if (!directory) return reject_with(call, directory.error());
  const char* folder = desktop_folder(*directory);
  if (folder == nullptr) return reject_with(call, "unknown path: " + *directory);
  resolve_with(call, folder);
}

}  // namespace

Handled PathPlugin::handle(PluginCall& call, Shell&) {
  if (call.command != "resolve_directory") return Handled::no;
  resolve_directory(call);
  return Handled::yes;
}

}  // namespace halvero::app
