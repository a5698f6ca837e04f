// The window's default icon, the design of the page icon at 32 x 32: a dark rounded square
// bearing a ring of four grey segments and one blue one. Kept as raw pixels so that nothing is
// decoded at start-up.
#pragma once

#include <cstdint>
#include <span>

namespace halvero::app {

struct WindowIcon {
  int width;
  int height;
  // Four bytes a pixel (red, green, blue, alpha; alpha not premultiplied), rows from the top.
  std::span<const std::uint8_t> rgba;
};

WindowIcon window_icon();

}  // namespace halvero::app
