// The commands that read and reshape the workspace tree: request files, folders, entries moved
// or trashed, folder settings and the order of a folder's entries. Paths are relative to the
// workspace folder `root`, "/" between parts, "" for the root itself.
//
// Every write first checks that the folder it lands in resolves inside the workspace, so a link
// in the workspace that points outside makes the command reject with "path is outside the
// workspace: {path}" and write nothing. Other failures reject with the workspace error's text.
#pragma once

#include <string>
#include <vector>

#include "app/answer.hpp"
#include "app/dispatcher.hpp"
#include "core/model/folder_settings.hpp"
#include "core/model/model.hpp"

namespace halvero::app {

// The file's first request, named after the file when it has none.
Answer read_request(DispatchContext& context, std::string root, std::string rel);
// Makes `spec` the file's first request (file and folders created when missing); answers null.
Answer save_request(DispatchContext& context, std::string root, std::string rel, RequestSpec spec);
// Saves `spec` under a free file name made from its name in the folder `dir`; answers that path.
Answer create_request(DispatchContext& context, std::string root, std::string dir, RequestSpec spec);
// Copies the file's first request, named "{name} copy", beside it; answers the new path.
Answer duplicate_request(DispatchContext& context, std::string root, std::string rel);
// The request as it will be sent with its folders' settings merged in: {spec, vars}. Never rejects.
Answer effective_request(DispatchContext& context, std::string root, std::string rel, RequestSpec spec);

// Creates the folder and the missing ones above it; an existing folder is no error. Answers null.
Answer create_folder(DispatchContext& context, std::string root, std::string rel);
// Moves an entry; rejects with "{to} already exists" when the target exists. Answers null.
Answer rename_path(DispatchContext& context, std::string root, std::string from, std::string to);
// Moves an entry to the desktop trash; rejects with "Refusing to delete the workspace folder"
// for the root, or "Error during a `trash` operation: {why}". Answers null.
Answer trash_path(DispatchContext& context, std::string root, std::string rel);
// The folder's settings (empty when it has none).
Answer read_folder(DispatchContext& context, std::string root, std::string dir);
// Writes the folder's settings (removes the file for empty ones); answers null.
Answer write_folder(DispatchContext& context, std::string root, std::string dir, FolderSettings settings);
// Stores the display order of the folder's entries (an empty list removes it); answers null.
Answer set_order(DispatchContext& context, std::string root, std::string dir, std::vector<std::string> names);

}  // namespace halvero::app
