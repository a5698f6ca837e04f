/*
 * Opens addresses and folders through the desktop and answers the page's calls for it. An address
 * passes the capability table's check, then goes to GIO, then to xdg-open if GIO fails; links sent
 * out by the navigation rules take the same path through the callback set in setup. Revealing a
 * file asks the file manager over D-Bus and is answered later in on_shown, with the call kept in a
 * PendingReveal until then.
 */
#include "app/shell/opener.hpp"

#include <gio/gio.h>

#include <memory>

#include "app/shell/shell.hpp"

namespace halvero::app {
namespace {

// Success means only that the process started; what xdg-open does afterwards is not seen. The
// target is one argument with no shell between, so it needs no quoting.
Status<> spawn_xdg_open(const std::string& target) {
  const gchar* argv[] = {"xdg-open", target.c_str(), nullptr};
  GError* error = nullptr;
  if (g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    &error)) {
    return ok_unit;
  }
  std::string text = error->message;
  g_error_free(error);
  return fail(std::move(text));
}

void open_url(PluginCall& call, Shell& shell) {
  auto url = string_arg(call, "url");
  if (!url) return reject_with(call, url.error());
  if (auto allowed = shell.context().capabilities->opener_allows(*url); !allowed) {
    return reject_with(call, allowed.error());
  }
  if (auto opened = open_in_desktop(*url); !opened) return reject_with(call, opened.error());
  resolve_null(call);
}

std::string parent_folder(const std::string& path) {
  gchar* folder = g_path_get_dirname(path.c_str());
  std::string text(folder);
  g_free(folder);
  return text;
}

// Owns the moved call while the bus works; on_shown takes it into a unique_ptr, so it is freed on
// each way out.
struct PendingReveal {
  PluginCall call;
  std::string path;
};

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (answer != nullptr) {
    g_variant_unref(answer);
    return resolve_null(pending->call);
  }
  g_error_free(error);
  // No file manager answers on the bus: open the folder instead.
  if (auto opened = spawn_xdg_open(parent_folder(pending->path)); !opened) {
    return reject_with(pending->call, opened.error());
  }
  resolve_null(pending->call);
}

void reveal_item_in_dir(PluginCall& call) {
  auto path = string_arg(call, "path");
  if (!path) return reject_with(call, path.error());
  if (!g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) {
    return reject_with(call, "The path " + *path + " does not exist");
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    if (auto opened = spawn_xdg_open(parent_folder(*path)); !opened) return reject_with(call, opened.error());
    return resolve_null(call);
  }
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  const gchar* uris[] = {uri, nullptr};
  auto* pending = new PendingReveal{std::move(call), *path};
  // The "^as" format copies the strings, so `uri` can be freed right after. The call gives up
  // after 5000 ms, and the timeout reaches on_shown as an error, which makes it open the folder.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown, pending);
  g_free(uri);
  g_object_unref(bus);
}

}  // namespace

Status<> open_in_desktop(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return ok_unit;
  g_error_free(error);
  return spawn_xdg_open(url);
}

Status<> OpenerPlugin::setup(Shell& shell) {
  const CapabilityTable& capabilities = *shell.context().capabilities;
  // Captures the table by reference, so the table must outlive the shell's link opener.
  shell.set_link_opener([&capabilities](const std::string& url) {
    // A link the page cannot open is simply not followed.
    if (capabilities.opener_allows(url)) (void)open_in_desktop(url);
  });
  return ok_unit;
}

Handled OpenerPlugin::handle(PluginCall& call, Shell& shell) {
  if (call.command == "open_url") {
    open_url(call, shell);
  } else if (call.command == "reveal_item_in_dir") {
    reveal_item_in_dir(call);
  } else {
    return Handled::no;
  }
  // The command was recognised; a reveal may still be waiting for its answer.
  return Handled::yes;
}

}  // namespace halvero::app
