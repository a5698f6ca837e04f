#include "app/shell/app_plugin.hpp"

#include <webkit2/webkit2.h>

#include <cstdlib>

#include "app/shell/shell.hpp"

namespace halvero::app {
namespace {

// The shell is this program's own layer over WebKitGTK; its version is the engine's.
std::string shell_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// How this copy was installed, as far as the process can tell: an AppImage says so in its
// environment; otherwise it is unknown.
Json bundle_type() {
  if (std::getenv("APPIMAGE") != nullptr) return "appimage";
  return nullptr;
}

}  // namespace

Handled AppPlugin::handle(PluginCall& call, Shell& shell) {
  const auto& identity = shell.context().config.identity;
  const std::string& op = call.command;
  if (op == "version") {
    resolve_with(call, identity.version);
  } else if (op == "name") {
    resolve_with(call, identity.product_name);
  } else if (op == "identifier") {
    resolve_with(call, identity.identifier);
  } else if (op == "shell_version") {
    resolve_with(call, shell_version());
  } else if (op == "bundle_type") {
    resolve_with(call, bundle_type());
  } else if (op == "supports_multiple_windows") {
    resolve_with(call, false);
  } else {
    return Handled::no;
  }
  return Handled::yes;
}

}  // namespace halvero::app
