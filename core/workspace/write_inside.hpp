// The check that keeps writes inside a workspace: a link in the workspace that points outside
// must not carry a write out of it, while links that stay inside keep working.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

// Whether a write at `path` stays inside `root`: `path`, or its nearest ancestor that exists
// (links followed), must resolve to the resolved root or a folder under it. Fails with
// OutsideWorkspace(rel) when it does not or cannot be resolved (a dangling link), and with Io
// when the root itself cannot be resolved.
Status<WorkspaceError> check_write_inside(const std::filesystem::path& root, const std::filesystem::path& path,
                                          std::string_view rel);

// The folder that holds the entry at `path` ("a/b/" and "a/b/." both give "a").
std::filesystem::path holding_folder(const std::filesystem::path& path);

}  // namespace halvero
