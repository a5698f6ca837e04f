/*
 * Finds folders for the current user from environment variables first, with the password database
 * as the last resort for the home folder. A missing home comes back as an empty optional, which
 * app_config_folder passes on; neither function checks that a folder exists or creates it.
 */
#include "app/config_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace halvero::app {

std::string joined_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
  return path;
}

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int status = 0;
  // ERANGE means the buffer was too small, so it doubles (16384 becomes 32768) and the lookup runs
  // again.
  while ((status = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> app_config_folder() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const auto home = home_folder()) {
    base = joined_path(*home, ".config");
  } else {
    return std::nullopt;
  }
  return joined_path(base, kAppIdentifier);
}

}  // namespace halvero::app
