// Everything the window shell is built with: the compiled-in configuration, the embedded
// interface, the package record, the window icon and the capability table. Built once at
// start-up, on the start-up thread, and only read afterwards.
#pragma once

#include <string>

#include "app/config/assets.hpp"
#include "app/config/capabilities.hpp"
#include "app/config/compiled_config.hpp"
#include "app/config/semantic_version.hpp"
#include "app/config/window_icon.hpp"
#include "core/base/result.hpp"

namespace halvero::app {

struct PackageRecord {
  std::string name;
  SemanticVersion version;  // the running version, against which releases are compared
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  CompiledConfig config;
  const AssetSet* assets;  // constant data that lives as long as the process
  PackageRecord package;
  WindowIcon window_icon;
  const CapabilityTable* capabilities;  // likewise
};

// The package record: "Halvero" at the program's version (1.0.1, set by the build). Fails
// only if that fixed text does not parse, with the parser's message.
Result<PackageRecord> package_record();

// Builds the context around `assets`, in order: configuration, package record, capabilities,
// window icon. Fails with the message of the part that failed (the fixed texts always parse in
// a correct build); the caller ends start-up then.
Result<AppContext> generated_context(const AssetSet& assets);

}  // namespace halvero::app
