/*
 * Decides whether a write would land inside the workspace once links are resolved. The target may
 * not exist yet, so the check climbs to the nearest entry that does and compares its real path
 * with the real root.
 */
#include "core/workspace/write_inside.hpp"

#include <algorithm>


namespace halvero {
namespace {

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Compares component by component, so "/ws-old" does not count as lying under "/ws", which a
  // plain string prefix test would accept.
  auto [left, right] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return left == folder.end();
}

// The path without "." parts and without a trailing separator.
std::filesystem::path tidy(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // Normalising "a/b/." gives "a/b/", which has no file name, and its parent is "a/b".
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

}  // namespace

std::filesystem::path holding_folder(const std::filesystem::path& path) { return tidy(path).parent_path(); }

Status<WorkspaceError> check_write_inside(const std::filesystem::path& root, const std::filesystem::path& path,
                                          std::string_view rel) {
  std::error_code error;
  const std::filesystem::path real_root = std::filesystem::canonical(root, error);
  if (error) return fail(WorkspaceError::io(error));
  std::filesystem::path existing = tidy(path);
  // A dangling link counts as existing: its target is not known to be inside.
  while (!std::filesystem::exists(std::filesystem::symlink_status(existing, error))) {
    // The parent of "/" is "/" itself, so without this stop the climb would not end.
    if (!existing.has_relative_path()) break;
    existing = existing.parent_path();
  }
  const std::filesystem::path real = std::filesystem::canonical(existing, error);
  if (error || !lies_under(real, real_root)) return fail(WorkspaceError::outside(std::string(rel)));
  return ok_unit;
}

}  // namespace halvero
