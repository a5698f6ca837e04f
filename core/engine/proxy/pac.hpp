// Proxy auto-configuration files: reading or downloading the script, caching it, running its
// FindProxyForURL in a sandboxed JavaScript interpreter on the blocking pool, and reading the
// answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/engine/proxy/proxy.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/model/send_options.hpp"

namespace halvero {

// The proxy that the PAC file at `location` names for the target: none (connect directly), one
// proxy, or an error text ("The PAC script failed: {}", the download and file texts).
Task<Result<std::optional<ProxyAddress>>> resolve_proxy_settings(std::string location, std::string scheme,
                                                                 std::string host, std::uint16_t port,
                                                                 const SendOptions& options);

}  // namespace halvero
