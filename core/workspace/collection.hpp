// A folder of the workspace loaded whole, as the exports and the API comparison use it: its
// subfolders with their settings and every request of every request file, each one named.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/folder_settings.hpp"
#include "core/model/model.hpp"
#include "core/base/result.hpp"
#include "core/model/tree_node.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

struct CollectionFolder;

struct CollectionRequest {
  std::string file;  // workspace-relative path of the request file
  RequestSpec spec;
  bool operator==(const CollectionRequest&) const = default;
};

using CollectionNode = std::variant<CollectionFolder, CollectionRequest>;

struct CollectionFolder {
  std::string name;
  std::string path;  // workspace-relative, "" for the root
  FolderSettings settings;
  std::vector<CollectionNode> children;  // in the order the tree shows them
  bool operator==(const CollectionFolder&) const = default;
};

// The folder `dir` ("" or "/" for the whole workspace; "/" at either end is ignored), in tree
// order. Requests without a name are named after their file ("users", then "users 2", ... by
// position in the file). Settings that cannot be read count as empty. Fails with Io "No folder
// {dir} in the workspace" when the tree has no such folder, with the walk's error, or with Io
// when a request file cannot be read as UTF-8 text; nothing partial is returned.
Result<CollectionFolder, WorkspaceError> load_collection(const std::filesystem::path& root, std::string_view dir);

// Appends to `folder` the entries built from a walked folder's nodes. Fails as load_collection.
Status<WorkspaceError> build_collection_node(CollectionFolder& folder, const std::filesystem::path& root,
                                             const std::vector<TreeNode>& nodes);

}  // namespace halvero
