// The page half of the bridge (the interface's bridge-inject script), compiled into the program
// with its key placeholder "__HALVERO_KEY__" still in place.
#pragma once

#include <string_view>

namespace halvero::app {

std::string_view inject_script_template();

}  // namespace halvero::app
