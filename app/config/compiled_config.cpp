#include "app/config/compiled_config.hpp"

#include "app/config_folder.hpp"

#include <array>

#include <boost/url/parse.hpp>

#include "core/json/decode.hpp"

namespace halvero::app {
namespace {

// The public half of the key pair that signs release packages: base64 of the two-line minisign
// public-key file. The secret half is never part of the source.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0UyQkQwRDgzN0FCQUU5NwpSV1NYcnFzMzJOQXJmcDZo"
    "MkMwblhTRWx2cll6UFRjSVZHRDFTaXd2dUM3NHpOekdGRFZRYU1IaQo=";

constexpr std::string_view kUpdateEndpoint = "https://updates.halvero.app/latest.json";

// The shell's IPC origin: plain HTTP on its reserved host name, no port, no path.
constexpr std::string_view kCsp =
    "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; worker-src 'self' blob:";

constexpr std::string_view kDevUrl = "http://localhost:5173";

Identity identity() { return {std::string(app::kAppIdentifier), "Halvero", HALVERO_VERSION, std::nullopt}; }

WindowConfig main_window() {
  WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Halvero";
  window.width = 1440;
  window.height = 900;
  window.min_width = 900;
  window.min_height = 560;
  // No system frame: the interface draws its own title bar and drives the window through the
  // shell's window operations.
  window.decorations = false;
  // The dark theme's page background, so the window is never white before the page paints.
  window.background_color = Rgba{0x0B, 0x0C, 0x0E, 0xFF};
  return window;
}

BundleConfig bundle() {
  BundleConfig bundle;
  bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  bundle.external_bin = {"binaries/halvero"};
  bundle.rpm_release = "1";
  bundle.macos_minimum_system_version = "10.13";
  bundle.ios_minimum_system_version = "15.0";
  bundle.android_min_sdk = 24;
  return bundle;
}

Json plugins() {
  Json updater = Json::object();
  updater["endpoints"] = Json::array({kUpdateEndpoint});
  updater["pubkey"] = kUpdaterPubkey;
  Json all = Json::object();
  all["updater"] = std::move(updater);
  return all;
}

}  // namespace

Result<CompiledConfig> compiled_config() {
  auto dev_url = boost::urls::parse_absolute_uri(kDevUrl);
  if (!dev_url) return fail("invalid development server address: " + dev_url.error().message());
  return CompiledConfig{identity(), {main_window()}, {std::string(kCsp)}, {boost::urls::url(*dev_url), "../dist"},
                        bundle(), plugins()};
}

Result<UpdaterSettings> updater_settings(const CompiledConfig& config) {
  if (!config.plugins.is_object() || !config.plugins.contains("updater")) return fail(missing_field("updater"));
  UpdaterSettings settings;
  const std::array fields{string_list_field("endpoints", true, settings.endpoints),
                          string_field("pubkey", true, settings.pubkey)};
  return decode_into(settings, config.plugins["updater"], "struct UpdaterSettings", fields);
}

std::string page_policy(std::string_view csp, std::span<const std::string_view> hashes) {
  std::string sources;
  for (auto hash : hashes) {
    sources += ' ';
    sources += hash;
  }
  std::string policy(csp);
  for (std::size_t start = 0; start < policy.size();) {
    auto end = std::min(policy.find(';', start), policy.size());
    auto name = policy.find_first_not_of(' ', start);
    if (name < end && std::string_view(policy).substr(name, end - name).starts_with("default-src") &&
        (end - name == 11 || policy[name + 11] == ' ')) {
      auto last = policy.find_last_not_of(' ', end - 1);
      policy.insert(last + 1, sources);
      return policy;
    }
    start = end + 1;
  }
  return policy;
}

}  // namespace halvero::app
