// The opener plugin: opens addresses in the desktop's handlers and shows files in the file
// manager, and takes over the links that the navigation rules send out of the webview.
//
// "plugin:opener|open_url" {url} -> null, when the address passes the opener's allow list
// (else "Not allowed to open url {url}"). "plugin:opener|reveal_item_in_dir" {path} -> null:
// the file manager shows the item (org.freedesktop.FileManager1), or, failing that, opens its
// folder.
#pragma once

#include <string>

#include "app/shell/plugin.hpp"
#include "core/base/result.hpp"

namespace halvero::app {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  Status<> setup(Shell& shell) override;
  Handled handle(PluginCall& call, Shell& shell) override;
};

// Hands `url` to the desktop's default handler without waiting for it; falls back to
// `xdg-open` when GIO has no handler. Fails with the system's text when neither starts.
Status<> open_in_desktop(const std::string& url);

}  // namespace halvero::app
