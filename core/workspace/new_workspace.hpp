// Things created under names the user chose: a new workspace folder with a sample request, a
// sample environment and a `.gitignore`, and the file name of a new request.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

// Creates the folder `name` (trimmed) under `parent`, or fills it when it exists and is empty,
// with `get-started.http`, `http-client.env.json` and `.gitignore`; returns its path. Fails with
// OutsideWorkspace(name) for an empty name, one holding "/" or "\", "." or ".."; with Io for a
// folder that is not empty ("{path} already exists and isn't empty") and for failed writes,
// leaving what was written before the failure.
Result<std::filesystem::path, WorkspaceError> new_workspace(const std::filesystem::path& parent, std::string_view name);

// The file-name stem for a request name: letters and digits of any script kept (ASCII
// capitals lowered), "_" kept, anything else "-", no "-" at the ends; "new-request" when
// nothing is left.
std::string request_file_slug(std::string_view name);

// A free workspace-relative path for a new request in the folder `dir`: "{slug}.http", else
// "{slug}-1.http" ... "{slug}-999.http". Creates nothing. Fails with OutsideWorkspace when a
// candidate leaves the workspace, and with Io "No free file name for {slug} in {dir}" when all
// are taken.
Result<std::string, WorkspaceError> new_request_file(const std::filesystem::path& root, std::string_view dir,
                                                     std::string_view name);

}  // namespace halvero
