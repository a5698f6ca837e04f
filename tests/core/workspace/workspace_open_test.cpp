/*
 * Checks how a folder is opened as a workspace: the name shown for it, the refusal of paths that
 * are not folders, and the JSON answer with the tree and environments. A faulty environment file
 * is reported inside the answer instead of failing the call.
 */
#include "core/workspace/workspace_open.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;

TEST(WorkspaceOpen, DisplayName) {
  // The name is the last real component, so trailing slashes and dots are ignored. Where none is
  // left, as for "/" or a path ending in "..", the path itself is used. An invalid byte becomes
  // U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/api/", "api"}, {"/home/u/api//.", "api"}, {"./shop", "shop"}, {"/", "/"},
      {".", "."},              {"/home/u/..", "/home/u/.."}, {"", ""},      {"/x/caf\xE9", "caf\xEF\xBF\xBD"},
  };
  for (const auto& [root, name] : cases) EXPECT_EQ(workspace_display_name(root), name) << root;
}

TEST(WorkspaceOpen, RefusesWhatIsNotAFolder) {
  TempWorkspace ws;
  ws.write("file.http", "GET http://x.test/\n");
  for (const std::string& root : {ws.path("file.http").string(), ws.path("missing").string()}) {
    auto opened = open_workspace_json(root);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), root + " is not a folder");
  }
}

TEST(WorkspaceOpen, ABrokenEnvironmentFileStillOpensTheTree) {
  TempWorkspace ws;
  ws.write("get.http", "GET http://x.test/\n");
  ws.write("http-client.env.json", "[]");
  // The added slash shows that "root" is returned exactly as given, while "name" ignores it.
  const std::string root = ws.root().string() + "/";
  auto opened = open_workspace_json(root);
  ASSERT_TRUE(opened) << opened.error();
  const Json answer = Json::parse(*opened);
  EXPECT_EQ(answer["root"], root);
  EXPECT_EQ(answer["name"], ws.root().filename().string());
  EXPECT_EQ(answer["tree"][0]["path"], "get.http");
  EXPECT_EQ(to_compact(answer["environments"]), R"({"names":[],"vars":{},"secret":{},"shared":{}})");
  EXPECT_EQ(answer["envError"], "http-client.env.json is not valid JSON: the top level is not an object");
  // Having no environment file is no error, so envError becomes null.
  std::filesystem::remove(ws.path("http-client.env.json"));
  EXPECT_TRUE(Json::parse(*open_workspace_json(root))["envError"].is_null());
}

}  // namespace
}  // namespace halvero
