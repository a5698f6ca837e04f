#include "app/process.hpp"

#include <atomic>
#include <cstdlib>
#include <limits>

namespace halvero::app {
namespace {

using Ticks = MonotonicClock::duration::rep;
constexpr Ticks not_recorded = std::numeric_limits<Ticks>::min();

// The start instant as clock ticks since the clock's epoch; atomic so that a task reading it
// needs no lock.
std::atomic<Ticks> start_ticks{not_recorded};

}  // namespace

void mark_process_start() {
  Ticks expected = not_recorded;
  start_ticks.compare_exchange_strong(expected, MonotonicClock::now().time_since_epoch().count());
}

std::optional<MonotonicClock::time_point> process_start() {
  const Ticks ticks = start_ticks.load();
  if (ticks == not_recorded) return std::nullopt;
  return MonotonicClock::time_point(MonotonicClock::duration(ticks));
}

bool timing_enabled() { return std::getenv("HALVERO_TIMING") != nullptr; }

}  // namespace halvero::app
