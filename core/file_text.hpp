// Whole-file reads and writes of workspace files. Writes that must never leave a torn file go
// through a temporary file beside the target, moved over it by a rename.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/workspace_error.hpp"

namespace halvero {

// The file's bytes when they are UTF-8 text. Fails with Io: the system's error, or "... is not
// valid UTF-8 text" for other bytes.
Result<std::string, WorkspaceError> read_utf8_file(const std::filesystem::path& path);

// The temporary file for `target`: its extension replaced by `extension` ("http.tmp" turns
// "a.rest" into "a.http.tmp").
std::filesystem::path temp_file_for(const std::filesystem::path& target, std::string_view extension);

// Writes `text` to `temp` (created or truncated) and renames it over `target`. Fails with Io;
// the target then keeps its old content, and a temporary file left by a failed rename stays.
Status<WorkspaceError> write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& temp,
                                            std::string_view text);

// Writes `text` to `path` directly (created or truncated). Fails with Io.
Status<WorkspaceError> write_file_in_place(const std::filesystem::path& path, std::string_view text);

}  // namespace halvero
