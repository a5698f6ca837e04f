// The updater plugin: holds the update endpoint and the key that signs releases, read from the
// compiled-in plugin settings when the shell is built. The page reaches updates only through the
// program's own update commands; the plugin offers the page no operation.
#pragma once

#include "app/config/compiled_config.hpp"
#include "app/shell/plugin.hpp"

namespace halvero::app {

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Fails when the configuration has no usable updater settings.
  Status<> setup(Shell& shell) override;

  // Set up only after setup().
  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
};

}  // namespace halvero::app
