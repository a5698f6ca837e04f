/*
 * Loads a workspace folder into a tree of folders and requests. `load_collection` walks the
 * workspace, finds the starting node and hands its children to `build_collection_node`, which
 * calls itself for subfolders and `add_requests` for files. A request file that cannot be read
 * stops the whole load, while unreadable folder settings merely count as empty.
 */
#include "core/workspace/collection.hpp"

#include "core/workspace/file_text.hpp"
#include "core/workspace/folder_settings_file.hpp"
#include "core/workspace/httpfile.hpp"
#include "core/json/json.hpp"
#include "core/workspace/order_file.hpp"
#include "core/base/text.hpp"
#include "core/workspace/tree_walk.hpp"
#include "core/workspace/workspace_path.hpp"

namespace halvero {
namespace {

// Merging readers only: a folder whose settings do not read exports without them.
FolderSettings settings_or_empty(const std::filesystem::path& root, std::string_view dir) {
  auto settings = read_folder_settings(root, dir);
  return settings ? std::move(settings).value() : FolderSettings{};
}

std::string_view trim_slashes(std::string_view dir) {
  while (dir.starts_with('/')) dir.remove_prefix(1);
  while (dir.ends_with('/')) dir.remove_suffix(1);
  return dir;
}

std::string root_folder_name(const std::filesystem::path& root) {
  std::string last;
  for (const std::filesystem::path& part : root) {
    // A trailing slash yields an empty last part, so it is skipped: "/work/api/" gives "api". A
    // root such as "." or "/" leaves nothing and falls back to "Collection".
    if (!part.empty() && part != "." && part != "/") last = part.native();
  }
  if (last.empty() || last == "..") return "Collection";
  return lossy_utf8(last);
}

Status<WorkspaceError> add_requests(CollectionFolder& folder, const std::filesystem::path& root, const TreeNode& node) {
  auto file = resolve_workspace_path(root, node.path);
  if (!file) return fail(std::move(file).error());
  auto text = read_utf8_file(*file);
  if (!text) return fail(std::move(text).error());
  std::vector<RequestSpec> requests = parse_http_file(*text);
  for (std::size_t index = 0; index < requests.size(); ++index) {
    RequestSpec& spec = requests[index];
    if (trim_white_space(spec.name).empty()) {
      // The number is the position in the file, not a count of unnamed requests: in "users", an
      // unnamed first and third request become "users" and "users 3".
      spec.name = index == 0 ? node.name : node.name + " " + std::to_string(index + 1);
    }
    folder.children.emplace_back(CollectionRequest{node.path, std::move(spec)});
  }
  return ok_unit;
}

}  // namespace

Status<WorkspaceError> build_collection_node(CollectionFolder& folder, const std::filesystem::path& root,
                                             const std::vector<TreeNode>& nodes) {
  for (const TreeNode& node : nodes) {
    if (!node.isDir) {
      if (auto added = add_requests(folder, root, node); !added) return added;
      continue;
    }
    CollectionFolder child{node.name, node.path, settings_or_empty(root, node.path), {}};
    // The child is filled before it is moved into its parent. On failure `folder` may already hold
    // earlier entries, so a caller must drop it, as `load_collection` does.
    if (auto built = build_collection_node(child, root, node.children); !built) return built;
    folder.children.emplace_back(std::move(child));
  }
  return ok_unit;
}

Result<CollectionFolder, WorkspaceError> load_collection(const std::filesystem::path& root, std::string_view dir) {
  // The whole workspace is walked even when one folder is wanted; the lookup below then searches
  // that tree by workspace-relative path.
  auto tree = walk_workspace(root, root, 0, read_order_file(root));
  if (!tree) return fail(std::move(tree).error());
  const std::string key(trim_slashes(dir));
  CollectionFolder top;
  // Points into `tree`, which must stay alive and unchanged until the build is done.
  const std::vector<TreeNode>* nodes = &*tree;
  if (key.empty()) {
    top.name = root_folder_name(root);
  } else {
    const TreeNode* found = find_tree_node(*tree, key);
    // A path that leads to a request file is refused too, since only a folder can be the top.
    if (found == nullptr || !found->isDir) return fail(WorkspaceError::io("No folder " + key + " in the workspace"));
    top.name = found->name;
    top.path = key;
    nodes = &found->children;
  }
  top.settings = settings_or_empty(root, key);
  if (auto built = build_collection_node(top, root, *nodes); !built) return fail(std::move(built).error());
  return top;
}

}  // namespace halvero
