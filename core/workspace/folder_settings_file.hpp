// A folder's `.folder.json`: what the folder passes on to the requests inside it.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/model/folder_settings.hpp"
#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

// No headers (disabled ones count), no auth, no variables and no scripts or docs ("" counts).
bool folder_settings_empty(const FolderSettings& settings);

// Decodes the text of a `.folder.json`. Fails with "{message} at line {line} column {column}",
// where decoding stopped: "missing field `value`", "duplicate field `docs`", "invalid type:
// null, expected a sequence", "invalid length 1, expected struct KeyValue with 3 elements",
// "trailing characters", "a byte order mark is not JSON" (a file that starts with one), or the
// JSON reader's message for a syntax error.
Result<FolderSettings> decode_folder_settings_text(std::string_view text);

// The settings of the folder `dir` (workspace-relative, "" for the root). A missing or
// unreadable file gives empty settings. Fails with OutsideWorkspace(dir), or InvalidJson whose
// file is "{dir}/.folder.json" ("/.folder.json" for the root) for text that does not decode.
Result<FolderSettings, WorkspaceError> read_folder_settings(const std::filesystem::path& root, std::string_view dir);

// Writes the folder's `.folder.json` as pretty JSON ending in a line feed, through
// ".folder.json.tmp" and a rename; empty settings delete the file instead (a failed delete is
// ignored). The folder is not created. Fails with OutsideWorkspace(dir) or Io.
Status<WorkspaceError> write_folder_settings(const std::filesystem::path& root, std::string_view dir,
                                             const FolderSettings& settings);

}  // namespace halvero
