/*
 * Stores and looks up texts, one file per key, in a folder of the workspace. Reads and writes both
 * go through schema_cache_path, so a bad key is refused before the disk is touched. A read turns
 * failures into nothing, while a write reports them.
 */
#include "core/workspace/schema_cache.hpp"

#include <algorithm>

#include "core/workspace/file_text.hpp"
#include "core/workspace/write_inside.hpp"

namespace halvero {
namespace {

constexpr std::string_view folder_rel = ".halvero/schemas";
// The "*" pattern also matches the ignore file itself, so git lists nothing from this folder.
constexpr std::string_view ignore_text = "# Cached GraphQL schemas, made by Halvero\n*\n";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

Result<std::filesystem::path> schema_cache_path(const std::filesystem::path& root, std::string_view key) {
  // Without separators or dots a key can only be a plain file name: "a1" gives
  // `.halvero/schemas/a1.json`.
  if (key.empty() || !std::all_of(key.begin(), key.end(), is_ascii_alnum)) return fail("bad schema key");
  return root / folder_rel / (std::string(key) + ".json");
}

std::optional<std::string> read_schema_cache(const std::filesystem::path& root, std::string_view key) {
  auto path = schema_cache_path(root, key);
  if (!path) return std::nullopt;
  auto text = read_utf8_file(*path);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

Status<> write_schema_cache(const std::filesystem::path& root, std::string_view key, std::string_view text) {
  auto path = schema_cache_path(root, key);
  if (!path) return fail(std::move(path).error());
  const std::filesystem::path folder = root / folder_rel;
  // Has to come before create_directories, which would follow a link and make folders at its far
  // end.
  if (auto inside = check_write_inside(root, folder, folder_rel); !inside) return fail(inside.error().text());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(os_error_text(error));
  const std::filesystem::path ignore = folder / ".gitignore";
  // Looks at the entry itself, so even a dangling link counts as present and is left alone.
  if (!std::filesystem::exists(std::filesystem::symlink_status(ignore, error))) {
    if (auto written = write_file_replacing(ignore, folder / ".gitignore.tmp", ignore_text); !written) {
      return fail(written.error().text());
    }
  }
  if (auto written = write_file_replacing(*path, temp_file_for(*path, "json.tmp"), text); !written) {
    return fail(written.error().text());
  }
  return ok_unit;
}

}  // namespace halvero
