// What the start-up and diagnostic commands compute, apart from the process they run in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/process.hpp"

namespace halvero::app {

// The first argument that does not begin with "-" and names an existing folder (symbolic
// links followed), as its canonical path with invalid UTF-8 replaced; the argument unchanged
// when it cannot be made canonical; none when no argument qualifies.
std::optional<std::string> initial_folder_of(const std::vector<std::string>& args);

// Whole milliseconds from `start` to `now`, remainder dropped; 0 without a start or when the
// start is later than now.
std::uint64_t elapsed_ms(std::optional<MonotonicClock::time_point> start, MonotonicClock::time_point now);

// "[timing] interactive {elapsed} ms after launch (page itself: {uiMs} ms)" with uiMs rounded
// to a whole number, an exact half to the even neighbour; no line feed.
std::string interactive_line(std::uint64_t elapsed, double ui_ms);

}  // namespace halvero::app
