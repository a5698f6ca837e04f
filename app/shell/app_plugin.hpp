// The shell's "app" operations: what the program is (version, name, identifier, the shell's
// version, how it is packaged, whether it has several windows).
#pragma once

#include "app/shell/plugin.hpp"

namespace halvero::app {

class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  Handled handle(PluginCall& call, Shell& shell) override;
};

}  // namespace halvero::app
