// Which proxy, if any, a connection goes through: proxy addresses as the user and the
// environment write them, the environment's proxy variables, the no-proxy rules, and the choice
// for one target from the send options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/model/send_options.hpp"

namespace halvero {

// One proxy to connect through.
struct ProxyAddress {
  std::string host;  // a name or an IP address; IPv6 without brackets
  // For an HTTP proxy the whole Proxy-Authorization value ("Basic " and base64 of user:password);
  // for a SOCKS proxy user:password as plain text. Absent when the address names no user.
  std::optional<std::string> authorization;
  std::uint16_t port = 0;
  bool is_socks = false;  // SOCKS5 (socks, socks5, socks5h); otherwise HTTP CONNECT / forwarding

  bool operator==(const ProxyAddress&) const = default;
};

// The proxy settings of the process environment, unparsed.
struct EnvProxies {
  std::vector<std::string> no_proxy;  // NO_PROXY split at ",", pieces trimmed, empty ones kept
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::optional<std::string> all;  // only a value that begins with "socks"

  bool operator==(const EnvProxies&) const = default;
};

// The host without every leading "[" and every trailing "]": an IPv6 address loses its
// brackets, names pass unchanged.
std::string bare_host_of(std::string_view host);

// Parses one proxy address ("host:port", "http://user:pw@host", "socks5h://host" ...). Fails
// with "The proxy address \"{}\" is not valid: {}", "Proxies can be http:// or socks5://, not
// {}://" or "The proxy address \"{}\" has no host".
Result<ProxyAddress> parse_proxy_url(std::string_view address);

// The variable by its upper-case name, else by its lower-case name; an empty value is absent.
std::optional<std::string> read_proxy_env_var(std::string_view name);

// A copy of the process-wide snapshot of the proxy variables, read again once 30 seconds old.
// Never fails.
EnvProxies env_proxies();

// Whether `host` is reached directly by one of the no-proxy entries. Never fails.
bool bypass_proxy(std::string_view host, const std::vector<std::string>& entries);

// The proxy for a target (scheme "http" or "https"; host without IPv6 brackets) under the
// options' `proxy` and `noProxy`: none, one proxy, or an error text (the parse errors above and
// the PAC texts of resolve_proxy_settings).
Task<Result<std::optional<ProxyAddress>>> choose_proxy(std::string scheme, std::string host, std::uint16_t port,
                                                       const SendOptions& options);

}  // namespace halvero
