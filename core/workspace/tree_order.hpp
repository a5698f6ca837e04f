// The order of the entries of one folder in the workspace tree: by name, folders before files,
// unless the user arranged them (the order file's list for that folder).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/model/tree_node.hpp"

namespace halvero {

// Stable sort by name in full Unicode lower case, compared byte by byte as UTF-8.
void sort_by_lowercase_name(std::vector<TreeNode>& entries);

// The order-file key of `folder`: its path relative to `root` ("" for the root itself),
// components joined with "/", invalid UTF-8 replaced; a folder outside `root` keeps its whole
// path. Never fails.
std::string folder_order_key(const std::filesystem::path& folder, const std::filesystem::path& root);

// Stable sort by the position of each entry's last path component in `names`; entries not
// named keep their order after the named ones.
void sort_by_order_list(std::vector<TreeNode>& entries, std::span<const std::string> names);

}  // namespace halvero
