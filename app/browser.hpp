// Opening a URL in the user's web browser for the OAuth 2 sign-in.
#pragma once

#include <string>

#include "core/base/result.hpp"

namespace halvero::app {

// Runs `xdg-open URL` and waits for it. Fails with "Couldn't open the browser: {system text}"
// when it cannot be started, and "Couldn't open the browser" when it ends unsuccessfully.
Status<> open_browser(std::string url);

}  // namespace halvero::app
