/*
 * Loads and saves the interface's JSON value, with both commands deriving their paths from the
 * same helper. Loading turns an unusable file into null rather than an error. Saving creates the
 * folders, writes the whole text to the temporary file and renames it last, so a reader of the
 * real file never meets a half-written one.
 */
#include "app/commands/settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/config_folder.hpp"
#include "core/base/file_bytes.hpp"
#include "core/workspace/file_text.hpp"
#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero::app {
namespace {

// All three paths come from one folder. The temporary file has to stay beside the real one, since
// rename cannot move a file to another file system.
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

std::string errno_text(int code) { return os_error_text({code, std::system_category()}); }

bool is_folder(const std::string& path) {
  // stat follows links, so a link to a folder counts as a folder.
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The path without its last component, or none for "/" and a bare name.
std::optional<std::string> parent_of(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::nullopt;
  // Trailing slashes are already gone: "/a/b/" has become "/a/b" and gives "/a". For "/a" the part
  // before the slash is empty, which stands for "/".
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
  return std::string(parent.empty() ? "/" : parent);
}

// Creates `path` and its missing ancestors (mode 0777 before the umask); an existing folder is
// fine. Returns 0 or the errno of the mkdir that decided the failure.
int create_folders(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int error = errno;
  // ENOENT means a folder above is missing, so that one is made first and this one tried again.
  // With only "/a" present, "/a/b/c" fails, the nested call makes "/a/b", and the second mkdir
  // makes "c". Each nested call gets a shorter path, so the recursion ends.
  if (error == ENOENT) {
    const auto parent = parent_of(path);
    if (!parent) return error;
    if (const int failed = create_folders(*parent); failed != 0) return failed;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  // Also covers a folder that something else created in the meantime. A plain file at the path is
  // no folder, so its EEXIST is returned.
  return is_folder(path) ? 0 : error;
}

// Whatever is wrong with the file, the interface starts from its own defaults.
Json stored_value(const std::string& file) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const auto text = read_file_bytes(file);
  // The byte order mark needs its own test because it is valid UTF-8 and passes the check before
  // it. The nullptr returned becomes a JSON null.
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
  if (const int error = create_folders(paths->folder); error != 0) return reject_text(errno_text(error));
  std::string text = to_pretty(settings);
  text += '\n';
  if (auto written = write_file_in_place(paths->temporary, text); !written) return reject_text(written.error().text());
  // On the same file system rename swaps the name in one step, replacing the old file. errno is
  // read at once, before another call can change it.
  if (::rename(paths->temporary.c_str(), paths->file.c_str()) != 0) return reject_text(errno_text(errno));
  return resolve_null();
}

}  // namespace halvero::app
