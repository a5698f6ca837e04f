// The workspace as the tree the interface shows: folders and request files, in display order.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/workspace/order_file.hpp"
#include "core/base/result.hpp"
#include "core/model/tree_node.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

// Below this many folders under the root a folder is shown without its entries.
inline constexpr int kMaxTreeDepth = 12;

// The entries of `dir` (the root itself, or a folder `depth` levels below it), folders first
// and then `.http`/`.rest` files, each group by Unicode lower-cased name, then re-ranked by
// `order`'s list for the folder. Hidden entries and the folders dist, build, target and
// node_modules are left out; links are never descended into. A request file that cannot be
// read still appears, without a method. Fails with Io when a folder cannot be listed or an
// entry's type cannot be determined: the whole walk fails.
Result<std::vector<TreeNode>, WorkspaceError> walk_workspace(const std::filesystem::path& root,
                                                             const std::filesystem::path& dir, int depth,
                                                             const OrderMap& order);

// The node whose path is `path`, searched through folders whose path is a prefix of it; null
// when there is none (the empty path never matches).
const TreeNode* find_tree_node(const std::vector<TreeNode>& nodes, std::string_view path);

// Writes the list as a JSON array of {name, path, isDir, method, refName, children}.
void write_tree(JsonWriter& out, const std::vector<TreeNode>& nodes);

}  // namespace halvero
