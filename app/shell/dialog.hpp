// The dialog plugin: the desktop's file choosers and message boxes for the page, and the page's
// alert and confirm boxes shown as native message dialogs (alert is not waited for; confirm
// answers when the user does, true for OK).
//
// "plugin:dialog|open" {options: {title, defaultPath, directory, multiple, filters: [{name,
// extensions}]}} -> the chosen path, a list of paths when `multiple`, or null when cancelled.
// "plugin:dialog|save" {options: {title, defaultPath, filters}} -> the path, or null.
// "plugin:dialog|message" {message, title, kind: "info"|"warning"|"error", buttons: "Ok"|
// "OkCancel"|"YesNo", okButtonLabel, cancelButtonLabel} -> true for OK or Yes, else false.
// The options may also stand at the top level of the arguments.
#pragma once

#include <webkit2/webkit2.h>

#include "app/shell/plugin.hpp"

namespace halvero::app {

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  Status<> setup(Shell& shell) override;
  Handled handle(PluginCall& call, Shell& shell) override;

 private:
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer shell);
};

}  // namespace halvero::app
