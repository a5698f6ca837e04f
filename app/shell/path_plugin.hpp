// The shell's "path" operations. Only resolve_directory is carried out, for the folders the
// desktop defines: {directory: "home" | "config" | "data" | "cache" | "temp" | "desktop" |
// "document" | "download"} -> the folder's path.
#pragma once

#include "app/shell/plugin.hpp"

namespace halvero::app {

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  Handled handle(PluginCall& call, Shell& shell) override;
};

}  // namespace halvero::app
