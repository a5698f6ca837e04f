#include "app/commands/cli.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/json/json.hpp"

namespace halvero::app {
namespace {

constexpr const char* kLinkPath = "/usr/local/bin/halvero";
constexpr const char* kLinkFolder = "/usr/local/bin";
constexpr std::string_view kToolName = "halvero";

std::optional<std::string> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path.native();
}

// A path's components as they count for equality: the root, then every name except empty
// ones and "." (a "." that starts a relative path stays: "./a" is not "a").
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    const bool leading_dot = start == 0 && part == ".";
    if (!part.empty() && (part != "." || leading_dot)) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// ".." is not resolved and a relative path never equals an absolute one.
bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

// "halvero" beside the running executable, when it is a regular file (links followed) and not
// the executable itself. The path is the candidate's own, not the target of a link.
std::optional<std::string> find_bundled_cli() {
  const auto executable = running_executable();
  if (!executable) return std::nullopt;
  const std::size_t slash = executable->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string candidate = executable->substr(0, slash + 1) + std::string(kToolName);
  struct stat info{};
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (same_path(candidate, *executable)) return std::nullopt;
  return candidate;
}

// The target text stored in the link at the link path, or none when nothing readable as a
// link is there.
std::optional<std::string> link_target() {
  std::error_code error;
  auto target = std::filesystem::read_symlink(kLinkPath, error);
  if (error) return std::nullopt;
  return target.native();
}

// Single quotes keep every byte literal for a POSIX shell; a quote inside is closed, written
// escaped and reopened, so no path can end the quoting early and run a command of its own.
std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// What the user runs as root to make the link; it also creates the link folder.
std::string admin_command(std::string_view tool) {
  return "sudo mkdir -p " + std::string(kLinkFolder) + " && sudo ln -sf " + shell_quoted(lossy_utf8(tool)) + " " +
         kLinkPath;
}

Answer needs_admin(std::string_view command) { return reject_text("ESUDO:" + std::string(command)); }

}  // namespace

Answer cli_status(DispatchContext&) {
  const auto bundled = find_bundled_cli();
  const auto target = link_target();
  const bool installed = bundled && target && same_path(*bundled, *target);
  return resolve_written([&](JsonWriter& out) {
    out.begin_object().key("bundled");
    if (bundled) {
      out.string(*bundled);
    } else {
      out.null();
    }
    out.key("link").string(kLinkPath).key("linkTarget");
    if (target) {
      out.string(*target);
    } else {
      out.null();
    }
    out.key("installed").boolean(installed).end_object();
  });
}

Answer cli_install(DispatchContext&) {
  const auto tool = find_bundled_cli();
  if (!tool) return reject_text("This build of Halvero doesn't include the command-line tool");
  const std::string command = admin_command(*tool);

  struct stat entry{};
  if (::lstat(kLinkPath, &entry) == 0) {
    if (!S_ISLNK(entry.st_mode)) {
      return reject_text(std::string(kLinkPath) + " already exists and isn't a link. Remove it first, or run: " +
                         command);
    }
    if (::unlink(kLinkPath) != 0) return needs_admin(command);
  }
  // The folder is left to the administrator command, which creates it.
  struct stat folder{};
  if (::stat(kLinkFolder, &folder) != 0 || !S_ISDIR(folder.st_mode)) return needs_admin(command);
  if (::symlink(tool->c_str(), kLinkPath) != 0) return needs_admin(command);
  return resolve_written([](JsonWriter& out) { out.string(kLinkPath); });
}

}  // namespace halvero::app
