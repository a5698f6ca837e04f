/*
 * Reads a folder recursively into a tree of subfolders and request files, and can then find a node
 * by path or write the tree as JSON. walk_workspace works out the key of the start folder, and
 * walk_folder extends it by one name per level, so the same text serves as node path and as key
 * into the order map. An error in a subfolder ends the whole walk.
 */
#include "core/workspace/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/workspace/file_text.hpp"
#include "core/workspace/httpfile.hpp"
#include "core/workspace/tree_order.hpp"

namespace halvero {
namespace {

// Call it directly after the failed call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_skipped_folder(std::string_view name) {
  return name == "dist" || name == "build" || name == "target" || name == "node_modules";
}

bool is_request_file_name(std::string_view name) {
  return name.size() >= 5 && (name.ends_with(".http") || name.ends_with(".rest"));
}

// Cuts at the last dot only: "a.b.http" becomes "a.b".
std::string without_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The type as the entry itself has it: a link to a folder is not a folder.
Result<bool, WorkspaceError> is_folder_entry(DIR* listing, const dirent& entry) {
  // Some file systems don't fill in the type, and only then is the extra system call below needed.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info {};
  if (::fstatat(::dirfd(listing), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(WorkspaceError::io(last_error()));
  }
  return S_ISDIR(info.st_mode);
}

TreeNode request_file_node(const std::filesystem::path& file, std::string name, std::string path) {
  TreeNode node;
  node.name = without_extension(name);
  node.path = std::move(path);
  // An unreadable file is still shown: the user sees it and can open it to find out why.
  if (auto text = read_utf8_file(file)) {
    std::vector<RequestSpec> requests = parse_http_file(*text);
    if (!requests.empty()) {
      node.method = std::move(requests.front().method);
      node.refName = std::move(requests.front().refName);
    }
  }
  // Also covers unreadable files and files without requests, so every file node ends up with a
  // refName; folder nodes get none here.
  if (!node.refName) node.refName = node.name;
  return node;
}

Result<std::vector<TreeNode>, WorkspaceError> walk_folder(const std::filesystem::path& dir, const std::string& key,
                                                          int depth, const OrderMap& order) {
  // Too deep is not an error: the folder at the limit appears without children. The limit also
  // bounds the recursion and the directory streams held open, one per level.
  if (depth > kMaxTreeDepth) return std::vector<TreeNode>{};
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return fail(WorkspaceError::io(last_error()));
  std::vector<TreeNode> folders;
  std::vector<TreeNode> files;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. Work
    // done for the previous entry may have left it set.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(WorkspaceError::io(last_error()));
      break;
    }
    const std::string_view stored = entry->d_name;
    if (stored.starts_with('.')) continue;  // hidden entries, "." and ".." alike
    // For display and keys only. Disk access below uses `stored`, because a name with replaced
    // bytes would no longer open the entry.
    std::string name = lossy_utf8(stored);
    std::string path = key.empty() ? name : key + "/" + name;
    auto folder = is_folder_entry(listing.get(), *entry);
    if (!folder) return fail(std::move(folder).error());
    if (*folder) {
      if (is_skipped_folder(stored)) continue;
      // The recursion reads its own stream, so `entry` and `stored` stay valid meanwhile.
      auto children = walk_folder(dir / stored, path, depth + 1, order);
      if (!children) return children;
      TreeNode& node = folders.emplace_back();
      node.name = std::move(name);
      node.path = std::move(path);
      node.isDir = true;
      node.children = std::move(children).value();
    } else if (is_request_file_name(stored)) {
      files.push_back(request_file_node(dir / stored, std::move(name), std::move(path)));
    }
  }
  sort_by_lowercase_name(folders);
  sort_by_lowercase_name(files);
  std::vector<TreeNode> nodes = std::move(folders);
  nodes.insert(nodes.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  // Runs over the joined list, so a user's arrangement may put files before folders; entries it
  // doesn't name follow in the default order.
  if (const auto listed = order.find(key); listed != order.end()) sort_by_order_list(nodes, listed->second);
  return nodes;
}

}  // namespace

Result<std::vector<TreeNode>, WorkspaceError> walk_workspace(const std::filesystem::path& root,
                                                             const std::filesystem::path& dir, int depth,
                                                             const OrderMap& order) {
  return walk_folder(dir, folder_order_key(dir, root), depth, order);
}

const TreeNode* find_tree_node(const std::vector<TreeNode>& nodes, std::string_view path) {
  for (const TreeNode& node : nodes) {
    if (node.path == path) return &node;
    // The "/" test keeps folder "api" from claiming "api2/x.http". Once a folder matches, its
    // siblings are not searched.
    if (node.isDir && path.size() > node.path.size() && path.starts_with(node.path) &&
        path[node.path.size()] == '/') {
      return find_tree_node(node.children, path);
    }
  }
  return nullptr;
}

// Writes one complete array value, which is why it can call itself right after the "children" key.
// Files get an empty array there.
void write_tree(JsonWriter& out, const std::vector<TreeNode>& nodes) {
  out.begin_array();
  for (const TreeNode& node : nodes) {
    out.begin_object();
    out.key("name").string(node.name);
    out.key("path").string(node.path);
    out.key("isDir").boolean(node.isDir);
    out.key("method").optional_string(node.method ? &*node.method : nullptr);
    out.key("refName").optional_string(node.refName ? &*node.refName : nullptr);
    out.key("children");
    write_tree(out, node.children);
    out.end_object();
  }
  out.end_array();
}

}  // namespace halvero
