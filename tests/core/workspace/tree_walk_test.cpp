/*
 * Checks the tree built from a workspace folder on disk: which entries appear, in what order, and
 * with which method and reference name. The tests write real files, folders and links, walk them
 * from the root with the order file applied, and inspect the nodes. Looking up a node by path and
 * writing the tree as JSON are tested on the same node type.
 */
#include "core/workspace/tree_walk.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/core/temp_workspace.hpp"
#include "tests/core/unprivileged.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;

// A failed walk is recorded as a test failure and gives an empty tree, so the result is never
// dereferenced without a value. Tests that index into the tree must therefore check its size or
// names first.
std::vector<TreeNode> walk(const TempWorkspace& ws) {
  auto tree = walk_workspace(ws.root(), ws.root(), 0, read_order_file(ws.root()));
  EXPECT_TRUE(tree) << tree.error().text();
  return tree ? *tree : std::vector<TreeNode>{};
}

std::vector<std::string> names(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> list;
  for (const TreeNode& node : nodes) list.push_back(node.name);
  return list;
}

// Each folder gets a request file, so one that is absent from the tree was left out for its name
// and not for being empty.
void mixed_workspace(const TempWorkspace& ws) {
  for (const char* file : {"b.http", "A.rest", "c.txt", ".env.http"}) ws.write(file, "GET http://x.test/\n");
  for (const char* dir : {"Zeta", "alpha", "node_modules", "build", ".git"}) {
    std::filesystem::create_directories(ws.path(dir));
    ws.write(std::string(dir) + "/in.http", "GET http://x.test/\n");
  }
}

TEST(TreeWalk, FoldersFirstByLowerCaseNameWithoutHiddenOrSkippedEntries) {
  TempWorkspace ws;
  mixed_workspace(ws);
  const auto tree = walk(ws);
  // c.txt has no request extension, .env.http and .git are hidden, and node_modules and build are
  // skipped by name. "alpha" precedes "Zeta" only because case is ignored.
  EXPECT_EQ(names(tree), (std::vector<std::string>{"alpha", "Zeta", "A", "b"}));
  ASSERT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree[0].path, "alpha");
  EXPECT_TRUE(tree[0].isDir);
  ASSERT_EQ(tree[0].children.size(), 1u);
  EXPECT_EQ(tree[0].children[0].path, "alpha/in.http");
  // The path keeps the extension that the name drops.
  EXPECT_EQ(tree[2].path, "A.rest");
}

TEST(TreeWalk, OrderFileRanksListedEntriesFirstAndABrokenOneIsIgnored) {
  TempWorkspace ws;
  mixed_workspace(ws);
  // The key "" stands for the root folder. b.http and Zeta follow their places in the list, so
  // here a file comes before folders; the unlisted alpha and A keep the default order behind them.
  ws.write(".halvero/order.json", R"({"": ["missing.http", "b.http", "Zeta"], "alpha": ["in.http"]})");
  EXPECT_EQ(names(walk(ws)), (std::vector<std::string>{"b", "Zeta", "alpha", "A"}));
  // The null under "alpha" spoils the whole file: the valid list for the root is ignored too, and
  // the default order returns.
  ws.write(".halvero/order.json", R"({"": ["b.http"], "alpha": null})");
  EXPECT_EQ(names(walk(ws)), (std::vector<std::string>{"alpha", "Zeta", "A", "b"}));
}

TEST(TreeWalk, FileNamesMethodsAndRefNames) {
  TempWorkspace ws;
  ws.write("notes.HTTP", "GET http://x.test/\n");
  ws.write("a.b.http", "post http://x.test/\n");
  ws.write("login.http", "# @name login\nPUT http://x.test/\n\n###\n# @name other\nGET http://x.test/\n");
  ws.write("empty.http", "");
  ws.write("latin1.http", "GET http://x.test/\xE9\n");
  const auto tree = walk(ws);
  // notes.HTTP is absent because the extension is matched with its case.
  ASSERT_EQ(names(tree), (std::vector<std::string>{"a.b", "empty", "latin1", "login"}));
  const std::optional<std::string> none;
  // The method comes out in upper case although the file says "post".
  EXPECT_EQ(tree[0].method, "POST");
  EXPECT_EQ(tree[0].refName, "a.b");
  EXPECT_EQ(tree[1].method, none);
  EXPECT_EQ(tree[1].refName, "empty");
  EXPECT_EQ(tree[2].method, none);  // not UTF-8: shown, but without a request
  EXPECT_EQ(tree[2].refName, "latin1");
  EXPECT_EQ(tree[3].method, "PUT");
  // The reference name belongs to the first request; the later "other" does not replace it.
  EXPECT_EQ(tree[3].refName, "login");
}

TEST(TreeWalk, DeepFoldersStopAtTheLimitAndFolderLinksAreNotFollowed) {
  TempWorkspace ws;
  std::string deep;
  // Builds "d1/d2/.../d14", one folder inside the other.
  for (int level = 1; level <= 14; ++level) deep += (deep.empty() ? "d" : "/d") + std::to_string(level);
  ws.write(deep + "/x.http", "GET http://x.test/\n");
  // Both links point to a folder. "loop" is left out, while linked.http is listed as a file
  // because of its extension, with no children and no method.
  std::filesystem::create_symlink(ws.path("d1"), ws.path("loop"));
  std::filesystem::create_symlink(ws.path("d1"), ws.path("linked.http"));
  const auto tree = walk(ws);
  EXPECT_EQ(names(tree), (std::vector<std::string>{"d1", "linked"}));
  // d13 is still listed, but its children are empty although d14 exists on disk: the walk stops
  // there, without an error.
  const TreeNode* level13 = find_tree_node(tree, "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13");
  ASSERT_NE(level13, nullptr);
  EXPECT_TRUE(level13->children.empty());
  const TreeNode* level12 = find_tree_node(tree, "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12");
  ASSERT_NE(level12, nullptr);
  EXPECT_EQ(level12->children.size(), 1u);
  EXPECT_FALSE(tree[1].isDir);
  EXPECT_EQ(tree[1].method, std::nullopt);
}

TEST(TreeWalk, AFolderThatCannotBeListedFailsTheWalk) {
  TempWorkspace ws;
  std::filesystem::create_directories(ws.path("locked"));
  // Other users must be able to enter the root, so that the locked folder is the only one to
  // refuse.
  ASSERT_EQ(::chmod(ws.root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(ws.path("locked").c_str(), 0), 0);
  // The superuser can list a folder whatever its mode, so the walk has to run without those rights
  // for the refusal to occur.
  const bool refused = test::as_unprivileged([&] {
    auto tree = walk_workspace(ws.root(), ws.root(), 0, {});
    return !tree && tree.error().text() == "Permission denied (os error 13)";
  });
  ::chmod(ws.path("locked").c_str(), 0755);
  EXPECT_TRUE(refused) << "the walk must fail with the system's text on a folder it cannot list";
}

// "api2" begins with the text "api", so a plain prefix test would confuse the two; folder names
// have to match as a whole. The empty path finds nothing, since the root has no node of its own.
TEST(TreeWalk, FindDescendsOnlyThroughMatchingFolders) {
  TempWorkspace ws;
  ws.write("api/users/get.http", "GET http://x.test/\n");
  ws.write("api2/x.http", "GET http://x.test/\n");
  const auto tree = walk(ws);
  const TreeNode* file = find_tree_node(tree, "api/users/get.http");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->name, "get");
  const TreeNode* folder = find_tree_node(tree, "api/users");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->isDir);
  EXPECT_NE(find_tree_node(tree, "api2/x.http"), nullptr);
  EXPECT_EQ(find_tree_node(tree, "api/x.http"), nullptr);
  EXPECT_EQ(find_tree_node(tree, ""), nullptr);
}

TEST(TreeWalk, JsonFormKeepsKeyOrderAndWritesNulls) {
  TreeNode file;
  file.name = "get";
  file.path = "api/get.http";
  file.method = "GET";
  file.refName = "get";
  TreeNode folder;
  folder.name = "api";
  folder.path = "api";
  folder.isDir = true;
  folder.children = {file};
  std::string json;
  // The writer appends to this string, which must outlive it. The result is compared as text
  // because parsing it would hide the order of the keys.
  JsonWriter out(json);
  write_tree(out, {folder});
  EXPECT_EQ(json,
            R"([{"name":"api","path":"api","isDir":true,"method":null,"refName":null,"children":)"
            R"([{"name":"get","path":"api/get.http","isDir":false,"method":"GET","refName":"get","children":[]}]}])");
}

}  // namespace
}  // namespace halvero
