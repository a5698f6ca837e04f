// Running a proxy auto-configuration script: a sandboxed JavaScript evaluation of its
// FindProxyForURL for one target, the facts its helper functions answer from, and the reading
// of its answer. Nothing here touches the network while a script runs: the target's address and
// the machine's own address are worked out beforehand and handed in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/engine/proxy/proxy.hpp"
#include "core/base/result.hpp"

namespace halvero {

// What FindProxyForURL(url, host) returns, converted to a string ("undefined" for a function
// that returns nothing). Blocking: call it on the blocking pool. Every call gets an interpreter
// of its own, limited to 32 MiB and stopped 2 seconds after it was created. The script sees
// the usual PAC helpers; dnsResolve answers `ip` for `host` (null when absent), a dotted IPv4
// address for itself and null otherwise, and myIpAddress answers `my_ip`.
//
// Fails with "The PAC script failed: {}" and the interpreter's message (empty when the thrown
// value has none) for a syntax error, an exception, a missing FindProxyForURL, the time limit
// ("interrupted") or the memory limit ("out of memory"); with the interpreter's own text when
// it cannot be set up at all.
Result<std::string> run_pac_script(std::string_view script, std::string_view url, std::string_view host,
                                   const std::optional<std::string>& ip, std::string_view my_ip);

// The machine's address on the route to the outside, as text ("192.168.1.20"); "127.0.0.1"
// when there is no such route. Blocking (it opens a socket, but sends nothing). Never fails.
std::string local_ip_address();

// The proxy that a FindProxyForURL answer ("PROXY host:port; SOCKS5 host; DIRECT") names: the
// first entry whose keyword is DIRECT (none), PROXY or HTTP (an HTTP proxy), SOCKS or SOCKS5 (a
// SOCKS5 proxy) decides; other entries are skipped, and an answer without such an entry means
// none. Fails with the parse_proxy_url text of the deciding entry's address.
Result<std::optional<ProxyAddress>> normalize_proxy_url(std::string_view answer);

}  // namespace halvero
