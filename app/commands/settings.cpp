#include "app/commands/settings.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/config_folder.hpp"
#include "core/result.hpp"

namespace halvero::app {
namespace {

struct SettingsPaths {
  std::string folder;
  std::string file;
  std::string temporary;
};

Result<SettingsPaths> settings_paths() {
  auto folder = app_config_folder();
  if (!folder) return fail("unknown path");
  std::string file = joined_path(*folder, "settings.json");
  std::string temporary = joined_path(*folder, "settings.json.tmp");
  return SettingsPaths{std::move(*folder), std::move(file), std::move(temporary)};
}

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

bool is_folder(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The path without its last component, or none for "/" and a bare name.
std::optional<std::string> parent_of(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::nullopt;
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
  return std::string(parent.empty() ? "/" : parent);
}

// Creates `path` and its missing ancestors (mode 0777 before the umask); an existing folder is
// fine. Returns 0 or the errno of the mkdir that decided the failure.
int create_folders(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    const auto parent = parent_of(path);
    if (!parent) return error;
    if (const int failed = create_folders(*parent); failed != 0) return failed;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  return is_folder(path) ? 0 : error;
}

// Creates or truncates the file (mode 0666 before the umask) and writes all of `bytes`.
// Returns 0 or the errno of the step that failed.
int write_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
  return error;
}

std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[16384];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      if (got < 0) return std::nullopt;
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// Whatever is wrong with the file, the interface starts from its own defaults.
Json stored_value(const std::string& file) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const auto text = read_file(file);
  if (!text || !is_valid_utf8(*text) || text->starts_with(kByteOrderMark)) return nullptr;
  auto parsed = parse_json(*text);
  if (!parsed) return nullptr;
  return std::move(parsed).value();
}

}  // namespace

Answer load_settings(DispatchContext&) {
  const auto paths = settings_paths();
  if (!paths) return reject_text(paths.error());
  const Json settings = stored_value(paths->file);
  return resolve_written([&](JsonWriter& out) {
    out.begin_object().key("path").string(paths->file).key("settings").value(settings).end_object();
  });
}

Answer save_settings(DispatchContext&, Json settings) {
  const auto paths = settings_paths();
  if (!paths) return reject_text(paths.error());
  if (const int error = create_folders(paths->folder); error != 0) return reject_text(os_error_text(error));
  std::string text = to_pretty(settings);
  text += '\n';
  if (const int error = write_file(paths->temporary, text); error != 0) return reject_text(os_error_text(error));
  if (::rename(paths->temporary.c_str(), paths->file.c_str()) != 0) return reject_text(os_error_text(errno));
  return resolve_null();
}

}  // namespace halvero::app
