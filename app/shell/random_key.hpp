// Unguessable keys: the page's call key and the one-time addresses of set-aside bodies.
#pragma once

#include <string>

#include "core/base/result.hpp"

namespace halvero::app {

// 16 bytes from the operating system's random source, as 32 lowercase hex digits; fails with the
// system's text.
Result<std::string> random_key();

}  // namespace halvero::app
