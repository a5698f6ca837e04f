// One request file of a workspace: reading its first request, and saving a request as its first
// request while keeping the others.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/model/model.hpp"
#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

// The first request of the file at the workspace-relative path `rel`, named after the file when
// it has no name. Fails with OutsideWorkspace for a path that leaves the workspace, Io when the
// file cannot be read as UTF-8 text, and NoRequest(rel) when it holds no request.
Result<RequestSpec, WorkspaceError> read_request_file(const std::filesystem::path& root, std::string_view rel);

// Makes `spec` the first request of the file at `rel` and keeps the file's other requests, its
// variable lines (each in its own block) and a leading byte order mark, creating missing
// folders. The new text replaces the file in one rename ("a.http.tmp" beside
// it). Fails with OutsideWorkspace, or Io: a field the format cannot keep (a line break in a
// one-line field, a body line that would start another request), an existing file that cannot
// be read as UTF-8 text, or a failed folder creation, write or rename. The file is unchanged
// after any failure.
Status<WorkspaceError> save_request_file(const std::filesystem::path& root, std::string_view rel,
                                         const RequestSpec& spec);

}  // namespace halvero
