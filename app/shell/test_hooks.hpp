// Bridge commands that exist only in test builds (CMake option HALVERO_TEST_HOOKS), for driving
// the real bridge from the end-to-end test:
// "__test_stream" {count, onEvent: channel}: sends {"n": 0..count-1} on the channel from another
//   thread, then answers count from that thread;
// "__test_blob" {mib}: answers a JSON string of `mib` MiB of "x", built on another thread;
// "__test_stall" {}: the longest time, in milliseconds, that the main loop went without turning
//   since the previous "__test_stall" (the first call starts the measurement and answers 0);
// "__test_calls" {}: the names of the calls the page made (commands and shell operations, in the
//   order they reached the bridge, the test commands left out), so a test can see what the
//   page's own boot asked for.
#pragma once

#include <string_view>

#include "app/call.hpp"
#include "app/dispatcher.hpp"

namespace halvero::app {

class Shell;

// Notes a call that passed the key check, on the main thread.
void record_page_call(std::string_view name);

// Handled::yes when `call` named a test command (it is then answered now or later).
Handled invoke_test_hook(Call& call, Shell& shell);

}  // namespace halvero::app
