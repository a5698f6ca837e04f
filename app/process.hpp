// Process-wide facts that diagnostics read: when the process started and whether timing
// lines are switched on.
#pragma once

#include <chrono>
#include <optional>

namespace halvero::app {

using MonotonicClock = std::chrono::steady_clock;

// Records the start instant. Only the first call records; later calls change nothing, so
// main calls it as its very first act.
void mark_process_start();

// The recorded start instant, or none when it was never recorded.
std::optional<MonotonicClock::time_point> process_start();

// Whether HALVERO_TIMING is present in the environment, whatever its value (empty included).
// Looked up afresh at each call.
bool timing_enabled();

}  // namespace halvero::app
