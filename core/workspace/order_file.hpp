// `.halvero/order.json`: the order in which the user arranged the entries of each folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

// Folder key ("" for the root, else the folder's workspace-relative path) -> entry names in
// display order (the last component of each entry's path).
using OrderMap = std::map<std::string, std::vector<std::string>>;

// The workspace's order lists. A missing file, or one that is not a JSON object of arrays of
// texts, gives an empty map.
OrderMap read_order_file(const std::filesystem::path& root);

// Sets the list of the folder `dir` (an empty list removes it), drops the lists of folders that
// no longer exist, and writes the file through "order.json.tmp" and a rename, or removes it
// when no list is left. Fails with Io when the `.halvero` folder or the file cannot be written.
Status<WorkspaceError> write_order_file(const std::filesystem::path& root, const std::string& dir,
                                        const std::vector<std::string>& names);

}  // namespace halvero
