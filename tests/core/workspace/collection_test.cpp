#include "core/workspace/collection.hpp"

#include <gtest/gtest.h>

#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;

std::vector<std::string> request_names(const CollectionFolder& folder) {
  std::vector<std::string> names;
  for (const CollectionNode& node : folder.children) {
    if (const auto* request = std::get_if<CollectionRequest>(&node)) names.push_back(request->spec.name);
  }
  return names;
}

void api_workspace(const TempWorkspace& ws) {
  ws.write("api/users.http", "GET http://x.test/1\n\n###\nGET http://x.test/2\n\n###   \nGET http://x.test/3\n");
  ws.write("api/named.http", "GET http://x.test/1\n\n### List\nGET http://x.test/2\n\n###\nGET http://x.test/3\n");
  ws.write("api/empty.http", "");
  ws.write("api/sub/.folder.json", "{broken");
  ws.write("api/sub/x.http", "GET http://x.test/\n");
  ws.write("api/.folder.json", R"({"variables": {"v": "1"}})");
}

TEST(Collection, NamesRequestsByFileAndPosition) {
  TempWorkspace ws;
  api_workspace(ws);
  for (const char* dir : {"api", "/api", "api/"}) {
    auto folder = load_collection(ws.root(), dir);
    ASSERT_TRUE(folder) << dir << ": " << folder.error().text();
    EXPECT_EQ(folder->name, "api");
    EXPECT_EQ(folder->path, "api");
    EXPECT_EQ(folder->settings.variables, (StringMap{{"v", "1"}}));
    EXPECT_EQ(request_names(*folder),
              (std::vector<std::string>{"named", "List", "named 3", "users", "users 2", "users 3"}));
    ASSERT_FALSE(folder->children.empty());
    const auto* sub = std::get_if<CollectionFolder>(&folder->children.front());
    ASSERT_NE(sub, nullptr);  // folders first; the malformed settings count as none
    EXPECT_EQ(sub->path, "api/sub");
    EXPECT_EQ(sub->settings, FolderSettings{});
    EXPECT_EQ(std::get<CollectionRequest>(sub->children.at(0)).file, "api/sub/x.http");
  }
}

TEST(Collection, UnknownFoldersAndFilesAreRefused) {
  TempWorkspace ws;
  api_workspace(ws);
  for (const std::string dir : {"./api", "API", "api/users.http", "nope"}) {
    auto folder = load_collection(ws.root(), dir);
    ASSERT_FALSE(folder) << dir;
    EXPECT_EQ(folder.error().text(), "No folder " + dir + " in the workspace");
  }
}

TEST(Collection, WholeWorkspaceAndUnreadableFiles) {
  TempWorkspace ws;
  api_workspace(ws);
  auto whole = load_collection(ws.root(), "/");
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->name, ws.root().filename().string());
  EXPECT_EQ(whole->path, "");
  ASSERT_EQ(whole->children.size(), 1u);

  ws.write("api/sub/bad.http", "GET http://x.test/\xFF\n");
  auto failed = load_collection(ws.root(), "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "bad.http is not valid UTF-8 text");
}

}  // namespace
}  // namespace halvero
