// Writing a workspace's environments: `http-client.env.json` (public values) and
// `http-client.private.env.json` (private values) at the workspace root.
#pragma once

#include <filesystem>

#include "core/model/env_doc.hpp"
#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

// Writes the public file, then the private one, each through "<name>.json.tmp" and a rename, as
// pretty JSON ending in a line feed: "$shared" first when it has variables, then the
// environments in the order of `doc.names`. The public file lists every named environment; the
// private one only those with private variables, and it is not created when it would be empty.
// Fails with Io at the first write or rename that fails (a failed public file leaves the
// private one untouched).
Status<WorkspaceError> write_env_files(const std::filesystem::path& root, const EnvDoc& doc);

}  // namespace halvero
