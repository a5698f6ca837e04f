#include "app/shell/clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace halvero::app {
namespace {

GtkClipboard* desktop_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void write_text(PluginCall& call) {
  auto text = string_arg(call, "text");
  if (!text) return reject_with(call, text.error());
  gtk_clipboard_set_text(desktop_clipboard(), text->data(), static_cast<gint>(text->size()));
  // Leave the text with the desktop's clipboard manager, if one runs, for after the program ends.
  gtk_clipboard_store(desktop_clipboard());
  resolve_null(call);
}

// The owner of the clipboard may be another program: the text arrives later.
void read_text(PluginCall& call) {
  auto* pending = new PluginCall(std::move(call));
  gtk_clipboard_request_text(
      desktop_clipboard(),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<PluginCall> call(static_cast<PluginCall*>(data));
        if (text == nullptr) return reject_with(*call, kNoClipboardText);
        resolve_with(*call, lossy_utf8(text));
      },
      pending);
}

}  // namespace

Handled ClipboardPlugin::handle(PluginCall& call, Shell&) {
  if (call.command == "write_text") {
    write_text(call);
  } else if (call.command == "read_text") {
    read_text(call);
  } else {
    return Handled::no;
  }
  return Handled::yes;
}

}  // namespace halvero::app
