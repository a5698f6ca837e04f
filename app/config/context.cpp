/*
 * Assembles the start-up context from its parts, stopping at the first one that fails and handing
 * its message on unchanged.
 */
#include "app/config/context.hpp"

namespace halvero::app {

Result<PackageRecord> package_record() {
  auto version = parse_semantic_version(HALVERO_VERSION);
  if (!version) return fail(version.error());
  return PackageRecord{"Halvero", std::move(*version), "", "Halvero: a fast, local-first HTTP client", "halvero-app"};
}

Result<AppContext> generated_context(const AssetSet& assets) {
  auto config = compiled_config();
  if (!config) return fail(config.error());
  auto package = package_record();
  if (!package) return fail(package.error());
  const CapabilityTable& capabilities = capability_table();
  // The context keeps only the address of `assets`, so the set passed in must outlive it.
  return AppContext{std::move(*config), &assets, std::move(*package), window_icon(), &capabilities};
}

}  // namespace halvero::app
