/*
 * Takes the window from the main loop to its end. Stop signals, and close requests the page does
 * not listen for, lead to destroy_window, where plugins are told before the window goes.
 */
#include "app/shell/shell.hpp"

#include <glib-unix.h>

#include <csignal>

#include "app/shell/bridge.hpp"

namespace halvero::app {
namespace {

gboolean on_stop_signal(gpointer shell) {
  static_cast<Shell*>(shell)->destroy_window();
  // Keeps the source installed, so run can still remove it by its id.
  return G_SOURCE_CONTINUE;
}

}  // namespace

Shell::Shell(AppContext context, GtkMainThread& main_thread)
    : context_(std::move(context)), main_thread_(main_thread), page_link_(std::make_shared<PageLink>(main_thread)) {}

Shell::~Shell() {
  // The link is shared and may outlive the shell, so it is detached before the window is released.
  page_link_->detach();
  window_.reset();
}

Plugin* Shell::plugin(std::string_view name) {
  for (const auto& plugin : plugins_) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

void Shell::request_close() {
  if (events_.has_listeners(kCloseRequestedEvent)) {
    events_.emit(kCloseRequestedEvent, nullptr);
    return;
  }
  destroy_window();
}

void Shell::destroy_window() {
  // A repeated call stops here, so closing is not run again for a dead window.
  if (!window_ || !window_->alive()) return;
  for (const auto& plugin : plugins_) plugin->closing(*this);
  window_->destroy();
}

void Shell::run() {
  const guint interrupt = g_unix_signal_add(SIGINT, on_stop_signal, this);
  const guint terminate = g_unix_signal_add(SIGTERM, on_stop_signal, this);
  if (window_ && window_->alive()) gtk_main();
  g_source_remove(interrupt);
  g_source_remove(terminate);
}

}  // namespace halvero::app
