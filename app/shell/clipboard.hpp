// The clipboard-manager plugin: the desktop clipboard's text.
// "plugin:clipboard-manager|read_text" {} -> the text (rejected when the clipboard holds none);
// "plugin:clipboard-manager|write_text" {text} -> null.
#pragma once

#include "app/shell/plugin.hpp"

namespace halvero::app {

inline constexpr std::string_view kNoClipboardText = "The clipboard contains no text";

class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  Handled handle(PluginCall& call, Shell& shell) override;
};

}  // namespace halvero::app
