// The configuration fixed when the program is built: who the program is, its one window, the
// content security policy of its pages, the build and packaging data, and the updater's
// settings. There is no configuration file: the record is built at start-up and only read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "core/json/json.hpp"
#include "core/base/result.hpp"

namespace halvero::app {

struct Identity {
  std::string identifier;                       // names the configuration folder
  std::string product_name;
  std::string version;
  std::optional<std::string> main_binary_name;  // none: the packaging default
};

struct Rgba {
  std::uint8_t red, green, blue, alpha;
  bool operator==(const Rgba&) const = default;
};

// Sizes and positions are logical pixels.
struct WindowConfig {
  std::string label;
  bool create = true;  // opened at start-up
  std::string url;     // a page of the program's own files
  std::string title;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;  // none: the desktop places the window
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;  // the system's title bar and frame
  bool shadow = true;
  std::optional<Rgba> background_color;  // shown before the page paints
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool drag_drop = true;     // files dropped into the page reach it
  bool zoom_hotkeys = false;  // the webview's own zoom keys
};

struct SecurityConfig {
  // The policy served with pages, before the script hashes are added (see page_policy).
  std::string csp;
};

struct BuildConfig {
  boost::urls::url dev_url;   // the interface's development server, used by development builds only
  std::string frontend_dist;  // the built interface files, relative to the configuration
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;  // shipped beside the executable under their file name
  std::string rpm_release;
  std::uint32_t rpm_epoch = 0;
  bool appimage_media_framework = false;
  std::string macos_minimum_system_version;
  bool macos_hardened_runtime = true;
  std::string ios_minimum_system_version;
  std::uint32_t android_min_sdk = 0;
};

struct CompiledConfig {
  Identity identity;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  Json plugins;  // plugin name -> its settings; only "updater"
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a two-line minisign public-key file
};

// Builds the record. Fails only if one of its fixed texts does not parse (the development
// server's address), with the parser's message.
Result<CompiledConfig> compiled_config();

// The updater's settings out of `plugins`, or the reader's message when they are missing or
// malformed.
Result<UpdaterSettings> updater_settings(const CompiledConfig& config);

// The policy to serve with a page: `csp` with each hash appended to its default-src directive
// (the policy has no script-src, so scripts fall back to default-src). A policy without
// default-src restricts no script and comes back unchanged.
std::string page_policy(std::string_view csp, std::span<const std::string_view> hashes);

}  // namespace halvero::app
