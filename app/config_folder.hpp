// Where the program keeps its own files (settings.json, .window-state.json).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvero::app {

// The application identifier; it names the configuration folder.
inline constexpr std::string_view kAppIdentifier = "app.halvero.desktop";

// `folder` and `name` with one slash between them, unless `folder` already ends with one.
std::string joined_path(std::string_view folder, std::string_view name);

// $HOME when it is set and not empty, else the password database's home of the real user;
// none when neither gives a folder.
std::optional<std::string> home_folder();

// The configuration folder: $XDG_CONFIG_HOME when it is set and absolute (a relative or empty
// value is ignored, not refused), else the home folder's ".config", then kAppIdentifier. None
// when there is no home folder.
std::optional<std::string> app_config_folder();

}  // namespace halvero::app
