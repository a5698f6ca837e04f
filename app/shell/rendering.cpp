/*
 * Looks for a GPU render node and, without one, sets environment variables before GTK and WebKit
 * read them.
 */
#include "app/shell/rendering.hpp"

#include <glib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace halvero::app {

bool has_render_node(std::string_view dri_folder) {
  std::error_code error;
  // A missing or unreadable folder sets error, which ends the loop and counts as no node.
  for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void choose_rendering() {
  if (has_render_node()) return;
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

}  // namespace halvero::app
