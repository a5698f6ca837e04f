// Paths inside a workspace folder as the interface names them: relative, "/"-separated.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

// `rel` joined to the workspace folder; an empty `rel` is the folder itself and "." parts are
// allowed. Fails with OutsideWorkspace(rel) for a `rel` that begins with "/" or holds a ".."
// part. Never touches the disk.
Result<std::filesystem::path, WorkspaceError> resolve_workspace_path(const std::filesystem::path& root,
                                                                     std::string_view rel);

// The trimmed text when it names a script file: it begins with "./" (and has more after it),
// "../" or "/", ends with ".js" and holds no white space. Nothing otherwise.
std::optional<std::string_view> is_script_file_path(std::string_view text);

}  // namespace halvero
