/*
 * Checks how `write_env_files` turns one in-memory `EnvDoc` into a public and a private JSON file.
 * The public file is written first and lists each environment name, while the private one holds
 * only environments with private values. The tests compare exact file text, so indentation, key
 * order and the final line feed are part of what is checked.
 */
#include "core/workspace/env_files.hpp"

#include <gtest/gtest.h>

#include "tests/core/parsed_json.hpp"
#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;

EnvDoc doc(std::vector<std::string> names, std::map<std::string, Json> public_, std::map<std::string, Json> private_ = {}) {
  return EnvDoc{std::move(names), std::move(public_), std::move(private_)};
}

TEST(EnvFiles, PublicFileListsEveryNameAndNoEmptyPrivateFileIsCreated) {
  TempWorkspace ws;
  ASSERT_TRUE(write_env_files(ws.root(), doc({"dev", "prod"}, {{"dev", parsed(R"({"url":"a"})")}})));
  EXPECT_EQ(ws.read("http-client.env.json"), "{\n  \"dev\": {\n    \"url\": \"a\"\n  },\n  \"prod\": {}\n}\n");
  EXPECT_FALSE(ws.exists("http-client.private.env.json"));
  EXPECT_FALSE(ws.exists("http-client.env.json.tmp"));

  // With no private values left, an existing private file is emptied to `{}` rather than left
  // alone, so the old token does not linger.
  ws.write("http-client.private.env.json", R"({"dev":{"token":"old"}})");
  ASSERT_TRUE(write_env_files(ws.root(), doc({"dev", "prod"}, {{"dev", parsed(R"({"url":"a"})")}})));
  EXPECT_EQ(ws.read("http-client.private.env.json"), "{}\n");
}

// `$shared` moves to the front wherever it was listed, the repeated `prod` is written once, and
// `stray` is dropped because the name list lacks it. Empty private objects are left out.
TEST(EnvFiles, SharedFirstNamesInOrderValuesAndVariableOrderKept) {
  TempWorkspace ws;
  const EnvDoc environments =
      doc({"prod", "dev", "prod", "$shared"},
          {{"$shared", parsed(R"({"z":1,"a":true})")}, {"dev", parsed(R"({"b":"2","a":null,"n":[1.5,{}]})")},
           {"stray", parsed(R"({"x":"y"})")}},
          {{"$shared", parsed("{}")}, {"prod", parsed(R"({"token":"t"})")}, {"dev", parsed("{}")}});
  ASSERT_TRUE(write_env_files(ws.root(), environments));
  EXPECT_EQ(ws.read("http-client.env.json"),
            "{\n  \"$shared\": {\n    \"z\": 1,\n    \"a\": true\n  },\n  \"prod\": {},\n  \"dev\": {\n"
            "    \"b\": \"2\",\n    \"a\": null,\n    \"n\": [\n      1.5,\n      {}\n    ]\n  }\n}\n");
  EXPECT_EQ(ws.read("http-client.private.env.json"), "{\n  \"prod\": {\n    \"token\": \"t\"\n  }\n}\n");
}

TEST(EnvFiles, NothingToWriteStillWritesThePublicFile) {
  TempWorkspace ws;
  ASSERT_TRUE(write_env_files(ws.root(), doc({}, {{"$shared", parsed("{}")}})));
  EXPECT_EQ(ws.read("http-client.env.json"), "{}\n");
}

TEST(EnvFiles, AFailedPublicFileLeavesThePrivateOneAlone) {
  TempWorkspace ws;
  // A non-empty folder under the public file's name makes that write fail, which must happen
  // before the private file is touched.
  std::filesystem::create_directories(ws.path("http-client.env.json/inner"));
  ws.write("http-client.private.env.json", "untouched");
  auto written = write_env_files(ws.root(), doc({"dev"}, {}, {{"dev", parsed(R"({"k":"v"})")}}));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, WorkspaceError::Kind::Io);
  EXPECT_EQ(ws.read("http-client.private.env.json"), "untouched");
}

}  // namespace
}  // namespace halvero
