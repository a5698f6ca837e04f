/*
 * Turns the page's dialog calls and its alert and confirm boxes into GTK dialogs, without blocking
 * while the user decides. A call's options are read first, then the PluginCall moves into heap
 * state tied to the dialog's "response" signal, and that callback answers the page and releases
 * the dialog. Choosers and message boxes have separate callbacks, but "message" calls and script
 * dialogs share MessageBox and show_message. All dialogs are modal to the shell's window, so that
 * window must exist before one is opened.
 */
#include "app/shell/dialog.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell.hpp"

namespace halvero::app {
namespace {

// The arguments' "options" object when there is one, else the arguments themselves.
const Json& options_of(const PluginCall& call) {
  // Static because the function returns a reference, which must stay valid after it returns. The
  // other results point into `call`, so they last only as long as its args stay in place.
  static const Json none = Json::object();
  if (!call.args.is_object()) return none;
  auto options = call.args.find("options");
  if (options != call.args.end() && options->is_object()) return *options;
  return call.args;
}

// A missing key and a value of another type both give the empty string, which callers treat as
// "not set".
std::string text_option(const Json& options, std::string_view key) {
  auto found = options.find(key);
  return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only a JSON true counts: the number 1 or the string "true" reads as false.
bool flag_option(const Json& options, std::string_view key) {
  auto found = options.find(key);
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

// Malformed entries are skipped one by one, so a bad filter or extension does not stop the rest.
// The chooser takes over each filter's floating reference, so nothing is unreferenced here.
void add_filters(GtkFileChooser* chooser, const Json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const Json& entry : *filters) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(entry, "name").c_str());
    auto extensions = entry.find("extensions");
    if (extensions != entry.end() && extensions->is_array()) {
      for (const Json& extension : *extensions) {
        if (!extension.is_string()) continue;
        const std::string pattern = "*." + extension.get<std::string>();
        // "png" becomes the pattern "*.png", while "*" stays "*": as "*.*" it would leave out
        // names without a dot.
        gtk_file_filter_add_pattern(filter, extension.get<std::string>() == "*" ? "*" : pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// An existing directory is just opened. Otherwise the path is split: saving to "/tmp/a.json" opens
// "/tmp" and suggests "a.json", even if no such file exists yet. When opening, the file is
// preselected only if it exists; if not, only the folder is applied, provided that exists.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* base = g_path_get_basename(path.c_str());
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, base);
  } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
  g_free(folder);
  g_free(base);
}

// With `multiple` the result is always an array, even for one file; without it, the first path or
// null. GTK hands over both the list and its strings, so both are freed after the copies are made.
Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  Json paths = Json::array();
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.push_back(lossy_utf8(static_cast<const char*>(item->data)));
  }
  g_slist_free_full(files, g_free);
  if (multiple) return paths;
  return paths.empty() ? Json() : paths.front();
}

// A file chooser that answers its call when the user is done.
struct PendingChooser {
  PluginCall call;
  bool multiple;
};

// Takes back ownership of the pending call, so it is freed on every path. Any response but ACCEPT
// answers null, also when `multiple` was asked for. The unref drops the reference that
// gtk_file_chooser_native_new gave to choose_file.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
  const bool accepted = response == GTK_RESPONSE_ACCEPT;
  const Json answer = accepted ? chosen_paths(GTK_FILE_CHOOSER(dialog), pending->multiple) : Json();
  resolve_with(pending->call, answer);
  g_object_unref(dialog);
}

// Saving ignores "directory" and "multiple", since a save dialog yields one file name. The
// function returns as soon as the dialog is shown; on_chooser_response sends the answer.
void choose_file(PluginCall& call, Shell& shell, bool saving) {
  const Json& options = options_of(call);
  const bool directory = !saving && flag_option(options, "directory");
  const bool multiple = !saving && flag_option(options, "multiple");
  const GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = text_option(options, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                             shell.window()->gtk_window(), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
  // The answer is built from file names, so the choice is limited to files that have a local path.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!directory) add_filters(chooser, options);
  apply_default_path(chooser, text_option(options, "defaultPath"), saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // `options` refers into call.args, so everything needed from it must be read before this move.
  auto* pending = new PendingChooser{std::move(call), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::string lowercase(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Case does not matter, and an empty or unknown kind falls back to the info type.
GtkMessageType message_type(const std::string& kind) {
  const std::string k = lowercase(kind);
  if (k == "warning") return GTK_MESSAGE_WARNING;
  if (k == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

struct MessageBox {
  std::string message;
  std::string title;
  GtkMessageType type = GTK_MESSAGE_INFO;
  std::string ok_label = "OK";
  std::optional<std::string> cancel_label;  // none: one button
};

// The button preset is applied first and explicit labels override it: "YesNo" with okButtonLabel
// "Delete" gives "Delete" and "No". A cancelButtonLabel alone is enough to add the second button.
// Any other preset leaves the single OK button.
MessageBox message_box(const Json& options) {
  MessageBox box;
  box.message = text_option(options, "message");
  box.title = text_option(options, "title");
  box.type = message_type(text_option(options, "kind"));
  const std::string buttons = lowercase(text_option(options, "buttons"));
  if (buttons == "yesno") {
    box.ok_label = "Yes";
    box.cancel_label = "No";
  } else if (buttons == "okcancel") {
    box.cancel_label = "Cancel";
  }
  if (auto ok = text_option(options, "okButtonLabel"); !ok.empty()) box.ok_label = ok;
  if (auto cancel = text_option(options, "cancelButtonLabel"); !cancel.empty()) box.cancel_label = cancel;
  return box;
}

// Shows the box without waiting for it; `answer` gets true for the OK button.
void show_message(GtkWindow* parent, const MessageBox& box, std::function<void(bool)> answer) {
  // The text goes in through "%s", so a percent sign in it is shown and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, box.type, GTK_BUTTONS_NONE, "%s",
                                             box.message.c_str());
  if (!box.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  if (box.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), box.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), box.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The function lives on the heap because the dialog outlasts this call. The closure's destroy
  // notify deletes it when the handler goes away with the dialog, so the response callback must
  // not delete it too. Closing the box without a button also arrives as a response and answers
  // false.
  auto* pending = new std::function<void(bool)>(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        (*static_cast<std::function<void(bool)>*>(data))(response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

void message(PluginCall& call, Shell& shell) {
  // std::function needs a copyable target, so the call is held through a shared pointer. The
  // options are read from `*shared` because `call` has been moved from.
  auto shared = std::make_shared<PluginCall>(std::move(call));
  show_message(shell.window()->gtk_window(), message_box(options_of(*shared)),
               [shared](bool ok) { resolve_with(*shared, ok); });
}

}  // namespace

// Needs the window's view, which the builder creates before it sets up the plugins.
Status<> DialogPlugin::setup(Shell& shell) {
  g_signal_connect(shell.window()->view(), "script-dialog", G_CALLBACK(&DialogPlugin::on_script_dialog), &shell);
  return ok_unit;
}

gboolean DialogPlugin::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE leaves the other kinds, such as prompt, to WebKit's own handling.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  MessageBox box;
  box.message = webkit_script_dialog_get_message(dialog);
  box.title = shell.window_config().title;
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    // Not held: the page's alert returns at once and the box stays until dismissed.
    show_message(shell.window()->gtk_window(), box, [](bool) {});
    return TRUE;
  }
  box.cancel_label = "Cancel";
  // The reference keeps the script dialog open after this handler returns, so the page's confirm
  // goes on waiting. The answer must be set before the close, which lets the page continue, and
  // the unref comes last.
  webkit_script_dialog_ref(dialog);
  show_message(shell.window()->gtk_window(), box, [dialog](bool ok) {
    webkit_script_dialog_confirm_set_confirmed(dialog, ok);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  });
  return TRUE;
}

Handled DialogPlugin::handle(PluginCall& call, Shell& shell) {
  // Checked before the command name, since each command needs a live window as its dialog's
  // parent.
  if (shell.window() == nullptr || !shell.window()->alive()) return Handled::no;
  if (call.command == "open") {
    choose_file(call, shell, false);
  } else if (call.command == "save") {
    choose_file(call, shell, true);
  } else if (call.command == "message") {
    message(call, shell);
  } else {
    return Handled::no;
  }
  return Handled::yes;
}

}  // namespace halvero::app
