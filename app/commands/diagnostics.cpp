/*
 * Answers the start-up and diagnostic commands from process state: launch time, timing switch and
 * process arguments. The calculations sit in functions that take their inputs as parameters, and
 * the commands supply the live values and write the results as JSON or to stderr.
 */
#include "app/commands/diagnostics.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/commands/commands.hpp"
#include "core/json/json.hpp"

namespace halvero::app {
namespace {

// Diagnostic lines only: a failed write is not worth reporting anywhere.
void write_stderr_line(std::string line) {
  // Added before writing so that the text and its line end go out in one fwrite call.
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::optional<std::string> initial_folder_of(const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  for (const std::string& arg : args) {
    if (arg.starts_with('-')) continue;
    std::error_code error;
    // With an error code given, a missing or unreadable path yields false instead of throwing, and
    // the search moves on to the next argument.
    if (!fs::is_directory(fs::path(arg), error)) continue;
    const fs::path canonical = fs::canonical(fs::path(arg), error);
    // The folder can still vanish or become unresolvable after the check above.
    if (error) return arg;
    return lossy_utf8(canonical.native());
  }
  return std::nullopt;
}

std::uint64_t elapsed_ms(std::optional<MonotonicClock::time_point> start, MonotonicClock::time_point now) {
  // Without this guard a negative difference would turn into a huge unsigned number. Otherwise
  // 1999 microseconds count as 1 ms.
  if (!start || *start > now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *start).count());
}

std::string interactive_line(std::uint64_t elapsed, double ui_ms) {
  // printf rounds an exact half to the even neighbour in the default rounding mode; the
  // buffer holds the widest double written without a fraction.
  char page[400];
  // For example, 2.5 prints as 2 and 3.5 as 4.
  std::snprintf(page, sizeof page, "%.0f", ui_ms);
  return "[timing] interactive " + std::to_string(elapsed) + " ms after launch (page itself: " + page + " ms)";
}

Answer app_ready(DispatchContext&, double ui_ms) {
  const std::uint64_t elapsed = elapsed_ms(process_start(), MonotonicClock::now());
  if (timing_enabled()) write_stderr_line(interactive_line(elapsed, ui_ms));
  // The decimal digits are already a valid JSON number.
  return resolve_json(std::to_string(elapsed));
}

Answer js_error(DispatchContext&, std::string message) {
  if (timing_enabled()) write_stderr_line("[ui error] " + message);
  return resolve_null();
}

Answer initial_folder(DispatchContext& context) {
  const std::optional<std::string> folder = initial_folder_of(context.process_args);
  if (!folder) return resolve_null();
  std::string json;
  write_json_string(json, *folder);
  return resolve_json(std::move(json));
}

}  // namespace halvero::app
