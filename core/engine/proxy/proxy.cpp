#include "core/engine/proxy/proxy.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/base/base64.hpp"
#include "core/json/json.hpp"
#include "core/engine/proxy/pac.hpp"
#include "core/base/text.hpp"
#include "core/url/url.hpp"

namespace halvero {
namespace {

// Whether the authority of `text` (a URL with "://") names a port. The URL parser drops a port
// equal to the scheme's default, but a proxy written as http://host:80 is meant to use port 80.
bool names_a_port(std::string_view text) {
  std::string_view authority = text.substr(text.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::size_t colon;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    colon = close == std::string_view::npos ? close : authority.find(':', close);
  } else {
    colon = authority.find(':');
  }
  if (colon == std::string_view::npos) return false;
  return authority.find_first_not_of("\t\n\r", colon + 1) != std::string_view::npos;
}

std::optional<std::string> credentials_of(const Url& url, bool is_socks) {
  const std::string user = lossy_utf8(percent_decode(url.username()));
  if (user.empty()) return std::nullopt;
  std::string pair = user + ":" + lossy_utf8(percent_decode(url.password()));
  if (is_socks) return pair;
  return "Basic " + encode_base64(pair);
}

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> no_proxy_entries(const std::optional<std::string>& value) {
  std::vector<std::string> entries;
  if (!value) return entries;
  std::string_view rest = *value;
  for (;;) {
    const std::size_t comma = rest.find(',');
    entries.emplace_back(trim_white_space(rest.substr(0, comma)));
    if (comma == std::string_view::npos) return entries;
    rest.remove_prefix(comma + 1);
  }
}

EnvProxies read_env_proxies() {
  EnvProxies read;
  read.http = read_proxy_env_var("HTTP_PROXY");
  read.https = read_proxy_env_var("HTTPS_PROXY");
  read.all = read_proxy_env_var("ALL_PROXY");
  if (read.all && !read.all->starts_with("socks")) read.all.reset();
  read.no_proxy = no_proxy_entries(read_proxy_env_var("NO_PROXY"));
  return read;
}

struct EnvSnapshot {
  std::mutex mutex;
  std::optional<EnvProxies> values;
  std::chrono::steady_clock::time_point taken;
};

EnvSnapshot& env_snapshot() {
  static EnvSnapshot snapshot;
  return snapshot;
}

bool is_system_setting(std::string_view setting) {
  return equal_ignoring_ascii_case(setting, "system");
}

// The environment's address for the scheme, unparsed.
const std::optional<std::string>& env_address_for(std::string_view scheme, const EnvProxies& env) {
  if ((scheme == "https" || scheme == "wss") && env.https) return env.https;
  return env.http ? env.http : env.all;
}

Result<std::optional<ProxyAddress>> as_choice(Result<ProxyAddress> parsed) {
  if (!parsed) return fail(std::move(parsed).error());
  return std::optional<ProxyAddress>(std::move(parsed).value());
}

}  // namespace

std::string bare_host_of(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return std::string(host);
}

Result<ProxyAddress> parse_proxy_url(std::string_view address) {
  const std::string text =
      address.find("://") == std::string_view::npos ? "http://" + std::string(address) : std::string(address);
  auto url = Url::parse(text);
  if (!url) return fail("The proxy address \"" + std::string(address) + "\" is not valid: " + url.error());

  const std::string_view scheme = url->scheme();
  const bool is_socks = scheme == "socks" || scheme == "socks5" || scheme == "socks5h";
  if (!is_socks && scheme != "http")
    return fail("Proxies can be http:// or socks5://, not " + std::string(scheme) + "://");
  if (url->host().empty()) return fail("The proxy address \"" + std::string(address) + "\" has no host");

  ProxyAddress proxy;
  proxy.host = bare_host_of(url->host());
  proxy.authorization = credentials_of(*url, is_socks);
  proxy.is_socks = is_socks;
  if (url->port()) {
    proxy.port = *url->port();
  } else if (!is_socks && names_a_port(text)) {
    proxy.port = 80;
  } else {
    proxy.port = is_socks ? 1080 : 8080;
  }
  return proxy;
}

std::optional<std::string> read_proxy_env_var(std::string_view name) {
  // Only an unset or unreadable upper-case variable falls back: an empty one hides the other.
  auto value = environment_value(std::string(name));
  if (!value) value = environment_value(ascii_lower(name));
  if (!value || value->empty()) return std::nullopt;
  return value;
}

EnvProxies env_proxies() {
  using namespace std::chrono;
  EnvSnapshot& snapshot = env_snapshot();
  {
    std::lock_guard lock(snapshot.mutex);
    if (snapshot.values && duration_cast<seconds>(steady_clock::now() - snapshot.taken).count() < 30) {
      return *snapshot.values;
    }
  }
  EnvProxies fresh = read_env_proxies();
  std::lock_guard lock(snapshot.mutex);
  snapshot.values = fresh;
  snapshot.taken = steady_clock::now();
  return fresh;
}

bool bypass_proxy(std::string_view host, const std::vector<std::string>& entries) {
  const std::string target = ascii_lower(host);
  const bool dotless = target.find('.') == std::string::npos;
  for (const std::string& raw : entries) {
    const std::string entry = ascii_lower(trim_white_space(raw));
    if (entry.empty()) continue;
    if (entry == "<local>" && dotless) return true;
    if (entry == "*") return true;
    std::string_view pattern = entry;
    while (pattern.starts_with('*')) pattern.remove_prefix(1);
    while (pattern.starts_with('.')) pattern.remove_prefix(1);
    if (target == pattern) return true;
    if (target.size() > pattern.size() && target.ends_with(pattern) &&
        target[target.size() - pattern.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

Task<Result<std::optional<ProxyAddress>>> choose_proxy(std::string scheme, std::string host, std::uint16_t port,
                                                       const SendOptions& options) {
  if (!options.proxy) co_return std::optional<ProxyAddress>();
  const std::string_view setting = trim_white_space(*options.proxy);
  if (setting.empty() || bypass_proxy(host, options.noProxy)) co_return std::optional<ProxyAddress>();

  if (setting.starts_with("pac:")) {
    std::string location(trim_white_space(setting.substr(4)));
    co_return co_await resolve_proxy_settings(std::move(location), std::move(scheme), std::move(host), port, options);
  }
  if (is_system_setting(setting)) {
    const EnvProxies env = env_proxies();
    if (bypass_proxy(host, env.no_proxy)) co_return std::optional<ProxyAddress>();
    const std::optional<std::string>& address = env_address_for(scheme, env);
    if (!address) co_return std::optional<ProxyAddress>();
    co_return as_choice(parse_proxy_url(*address));
  }
  co_return as_choice(parse_proxy_url(setting));
}

}  // namespace halvero
