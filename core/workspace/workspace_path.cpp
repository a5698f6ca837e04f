/*
 * Vets path text from the interface by its spelling alone: one function joins a relative path to
 * the workspace folder, the other recognises the path of a script file.
 */
#include "core/workspace/workspace_path.hpp"

#include "core/base/text.hpp"
#include "core/base/white_space.hpp"

namespace halvero {

Result<std::filesystem::path, WorkspaceError> resolve_workspace_path(const std::filesystem::path& root,
                                                                     std::string_view rel) {
  if (rel.empty()) return root;
  if (rel.front() == '/') return fail(WorkspaceError::outside(std::string(rel)));
  for (std::size_t start = 0; start <= rel.size();) {
    const std::size_t slash = std::min(rel.find('/', start), rel.size());
    // Compares whole parts, so "a/../b" fails while "a..b/c" passes. Links are not looked at here,
    // so the result can still lead outside through one.
    if (rel.substr(start, slash - start) == "..") return fail(WorkspaceError::outside(std::string(rel)));
    start = slash + 1;
  }
  return root / rel;
}

std::optional<std::string_view> is_script_file_path(std::string_view text) {
  const std::string_view path = trim_white_space(text);
  const bool relative = (path.starts_with("./") && path.size() > 2) || path.starts_with("../");
  if (!(relative || path.starts_with("/")) || !path.ends_with(".js") || holds_white_space(path)) return std::nullopt;
  return path;
}

}  // namespace halvero
