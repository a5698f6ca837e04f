/*
 * Checks the order of entries within one folder of the workspace tree. The default order sorts by
 * lower-case name, with folders ahead of files; a user's order list then moves the entries it
 * names to the front. Folder keys are paths relative to the workspace root. The sorts work in
 * place on vectors of nodes, and the tests compare the paths that result.
 */
#include "core/workspace/tree_order.hpp"

#include <gtest/gtest.h>

namespace halvero {
namespace {

// Name and path are set apart, so a test can use paths as plain labels that show where each node
// went.
TreeNode entry(std::string name, std::string path, bool dir = false) {
  TreeNode node;
  node.name = std::move(name);
  node.path = std::move(path);
  node.isDir = dir;
  return node;
}

std::vector<std::string> paths(const std::vector<TreeNode>& entries) {
  std::vector<std::string> list;
  for (const TreeNode& node : entries) list.push_back(node.path);
  return list;
}

// What the walk does for one folder: folders by name, then files by name, then the user's order.
std::vector<TreeNode> folder_listing() {
  std::vector<TreeNode> folders = {entry("z", "api/z", true)};
  std::vector<TreeNode> files = {entry("b", "api/b.http"), entry("a", "api/a.http")};
  sort_by_lowercase_name(folders);
  sort_by_lowercase_name(files);
  folders.insert(folders.end(), files.begin(), files.end());
  return folders;
}

// "A" (2) and "a" (3) are equal once lowered and keep their input order; "ab" (8) comes before
// "alpha" (5) because b sorts before p.
TEST(TreeOrder, SortsByLowerCaseNameStably) {
  std::vector<TreeNode> nodes = {entry("b", "1"), entry("A", "2"), entry("a", "3"), entry("Zeta", "4"),
                                 entry("alpha", "5"), entry("\u00c9t\u00e9", "6"), entry("\u00e9", "7"), entry("ab", "8")};
  sort_by_lowercase_name(nodes);
  // "é" (U+00E9, 0xC3 0xA9) sorts after every ASCII name; "Été" lowers to "été", which "é" prefixes.
  EXPECT_EQ(paths(nodes), (std::vector<std::string>{"2", "3", "8", "5", "1", "4", "7", "6"}));
}

TEST(TreeOrder, OrderListRanksNamedEntriesFirst) {
  auto listing = folder_listing();
  EXPECT_EQ(paths(listing), (std::vector<std::string>{"api/z", "api/a.http", "api/b.http"}));

  // Entries match by the last part of their path. "b.http" ranks by its first place, 0, ahead of
  // "z" at 2; its repeat at 3 does not count, and "missing" matches nothing. The unlisted a.http
  // comes last.
  const std::string list[] = {"b.http", "missing", "z", "b.http"};
  sort_by_order_list(listing, list);
  EXPECT_EQ(paths(listing), (std::vector<std::string>{"api/b.http", "api/z", "api/a.http"}));

  // A list that matches nothing leaves the default order as it was.
  listing = folder_listing();
  const std::string only_missing[] = {"gone.http"};
  sort_by_order_list(listing, only_missing);
  EXPECT_EQ(paths(listing), (std::vector<std::string>{"api/z", "api/a.http", "api/b.http"}));

  std::vector<TreeNode> top = {entry("b", "b.http"), entry("a", "a.http")};
  const std::string top_list[] = {"a.http"};
  sort_by_order_list(top, top_list);  // a path without "/" is matched whole
  EXPECT_EQ(paths(top), (std::vector<std::string>{"a.http", "b.http"}));
}

TEST(TreeOrder, FolderKeysAreRelativeToTheWorkspace) {
  const std::filesystem::path root = "/home/u/ws";
  EXPECT_EQ(folder_order_key(root, root), "");
  EXPECT_EQ(folder_order_key(root / "api" / "admin", root), "api/admin");
  // Trailing slashes on either path do not change the key.
  EXPECT_EQ(folder_order_key("/home/u/ws/api/", "/home/u/ws/"), "api");
  EXPECT_EQ(folder_order_key("/home/u/wsx/api", root), "home/u/wsx/api");  // whole components only
  // A byte that is not valid UTF-8 becomes U+FFFD, so the key is always valid text.
  EXPECT_EQ(folder_order_key(root / "caf\xe9", root), "caf\ufffd");
}

}  // namespace
}  // namespace halvero
