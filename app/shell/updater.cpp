/*
 * Copies the updater settings out of the configuration at setup, leaving the stored ones untouched
 * when they are invalid or list no endpoint.
 */
#include "app/shell/updater.hpp"

#include "app/shell/shell.hpp"

namespace halvero::app {

Status<> UpdaterPlugin::setup(Shell& shell) {
  auto settings = updater_settings(shell.context().config);
  if (!settings) return fail("invalid updater settings: " + settings.error());
  if (settings->endpoints.empty()) return fail("invalid updater settings: no endpoint");
  settings_ = std::move(*settings);
  return ok_unit;
}

}  // namespace halvero::app
