/*
 * Checks decoding, writing and removing the `.folder.json` file that holds a folder's settings.
 * The decoding tests feed text straight to `decode_folder_settings_text` and compare exact
 * messages and positions. The file tests go through `write_folder_settings` and
 * `read_folder_settings` in a temporary workspace, where the empty folder name means the root. A
 * missing or unreadable file yields default settings, but one that is read and does not decode is
 * an error.
 */
#include "core/workspace/folder_settings_file.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;

TEST(FolderSettingsFile, DecodingErrorsNameTheProblemAndWhereReadingStopped) {
  // The column tells how far reading had got. A wrong scalar has been consumed, so `null` after
  // `"headers":` is reported at its last letter, column 15. A wrong array or object is reported
  // before its bracket is taken, so `{}` in the same place gives column 11. A missing field is
  // noticed at the closing brace and a duplicate at the end of the second key.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"headers":[{"name":"A"}]})", "missing field `value` at line 1 column 24"},
      {"{\n  \"auth\": {\"params\": {}}\n}", "missing field `kind` at line 2 column 24"},
      {R"({"docs":"a","docs":"b"})", "duplicate field `docs` at line 1 column 18"},
      {R"({"headers":[{"name":"A","value":"1","name":"B"}]})", "duplicate field `name` at line 1 column 42"},
      {R"({"headers":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"headers":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"variables":{"port":8080}})", "invalid type: integer `8080`, expected a string at line 1 column 25"},
      {R"({"variables":null})", "invalid type: null, expected a map at line 1 column 17"},
      {R"({"auth":"basic"})", "invalid type: string \"basic\", expected struct Auth at line 1 column 15"},
      {R"({"auth":{"kind":"k","params":{"a":1.5}}})", "invalid type: floating point `1.5`, expected a string at line 1 column 37"},
      {R"({"headers":[{"name":"A","value":"1","enabled":"yes"}]})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 51"},
      {R"({"preScript":[1]})", "invalid type: sequence, expected a string at line 1 column 13"},
      {"true", "invalid type: boolean `true`, expected struct FolderSettings at line 1 column 4"},
      {R"({"headers":[["A"]]})", "invalid length 1, expected struct KeyValue with 3 elements at line 1 column 17"},
      {R"({"auth":[]})", "invalid length 0, expected struct Auth with 2 elements at line 1 column 10"},
      {R"([[],null,{},null,null,null,7])", "trailing characters at line 1 column 28"},
      {"\xEF\xBB\xBF{}", "a byte order mark is not JSON at line 1 column 1"},
  };
  for (const auto& [text, message] : cases) {
    auto settings = decode_folder_settings_text(text);
    ASSERT_FALSE(settings) << text;
    EXPECT_EQ(settings.error(), message) << text;
  }
}

TEST(FolderSettingsFile, SyntaxErrorsCarryTheJsonReadersMessage) {
  // The text with `[1,]` has its mistake under an unknown key, so skipped values still have to be
  // valid JSON.
  for (std::string_view text : {"", "   ", R"({"docs":"a",})", R"({"docs":"a"} x)", R"({"x":[1,]})", R"({"docs":"\q"})"}) {
    auto settings = decode_folder_settings_text(text);
    ASSERT_FALSE(settings) << text;
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << text;
    // Comparing with `parse_json` instead of fixed text keeps the two readers' messages the same
    // when the wording changes.
    EXPECT_EQ(settings.error(), parsed.error()) << text;
  }
}

// Unknown keys are skipped at the top and inside a header. A header without `enabled` is enabled,
// and null stands for absent auth or docs. A repeated variable name takes the last value, unlike a
// repeated field, which is an error.
TEST(FolderSettingsFile, AcceptsOptionalFormsAndSkipsUnknownKeys) {
  auto settings = decode_folder_settings_text(
      R"( {"color":{"deep":[1,{"x":null}],"s":"\u00e9\ud83d\ude00"},"headers":[{"name":"A","value":"1","extra":0}],)"
      R"("auth":null,"docs":null,"variables":{"a":"1","a":"2"}} )");
  ASSERT_TRUE(settings) << settings.error();
  FolderSettings expected;
  expected.headers = {{"A", "1", true}};
  expected.variables = {{"a", "2"}};
  EXPECT_EQ(*settings, expected);

  // Settings can also be given as arrays whose elements stand for the fields in order: headers,
  // auth, variables, pre-script. Missing trailing elements keep their defaults, so `["inherit"]`
  // is auth without parameters.
  settings = decode_folder_settings_text(R"([[["N","V",false]],["inherit"],{"k":"v"},"pre"])");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->headers, (std::vector<KeyValue>{{"N", "V", false}}));
  EXPECT_EQ(settings->auth, (Auth{"inherit", {}}));
  EXPECT_EQ(settings->variables, (StringMap{{"k", "v"}}));
  EXPECT_EQ(settings->preScript, "pre");
  EXPECT_FALSE(settings->postScript);
}

TEST(FolderSettingsFile, WritesPrettyJsonThatReadsBack) {
  TempWorkspace ws;
  FolderSettings settings;
  settings.headers = {{"X", "1", false}};
  ASSERT_TRUE(write_folder_settings(ws.root(), "", settings));
  // Unset fields are written as null or as an empty map rather than left out, so each file shows
  // the full set of keys.
  EXPECT_EQ(ws.read(".folder.json"),
            "{\n  \"headers\": [\n    {\n      \"name\": \"X\",\n      \"value\": \"1\",\n      \"enabled\": false\n    }\n"
            "  ],\n  \"auth\": null,\n  \"variables\": {},\n  \"preScript\": null,\n  \"postScript\": null,\n"
            "  \"docs\": null\n}\n");
  EXPECT_FALSE(ws.exists(".folder.json.tmp"));

  std::filesystem::create_directory(ws.path("api"));
  FolderSettings full;
  full.headers = {{"A", "\u00e9 \"q\"", true}, {"B", "", false}};
  full.auth = Auth{"apikey", {{"z", "1"}, {"key", "v\n"}}};
  // Given as b then a, but expected in the file as a then b: variables are stored sorted by name.
  full.variables = {{"b", "2"}, {"a", "1"}};
  full.preScript = "pre()";
  // An empty script must come back as empty, not as unset.
  full.postScript = "";
  full.docs = "# Docs\n";
  ASSERT_TRUE(write_folder_settings(ws.root(), "api", full));
  const std::string text = ws.read("api/.folder.json");
  EXPECT_LT(text.find("\"a\": \"1\""), text.find("\"b\": \"2\""));
  EXPECT_NE(text.find("\"\u00e9 \\\"q\\\"\""), std::string::npos) << text;
  auto back = read_folder_settings(ws.root(), "api");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full);
}

TEST(FolderSettingsFile, EmptySettingsRemoveTheFileButEmptyDocsDoNot) {
  TempWorkspace ws;
  ws.write("a/.folder.json", "{}");
  ASSERT_TRUE(write_folder_settings(ws.root(), "a", FolderSettings{}));
  EXPECT_FALSE(ws.exists("a/.folder.json"));
  // Removing settings that have no file counts as success, so clearing twice is harmless.
  EXPECT_TRUE(write_folder_settings(ws.root(), "a", FolderSettings{}));  // nothing to remove

  FolderSettings docs;
  docs.docs = "";
  EXPECT_FALSE(folder_settings_empty(docs));
  ASSERT_TRUE(write_folder_settings(ws.root(), "a", docs));
  EXPECT_NE(ws.read("a/.folder.json").find("\"docs\": \"\""), std::string::npos);
}

TEST(FolderSettingsFile, WriteFailures) {
  TempWorkspace ws;
  FolderSettings settings;
  settings.docs = "d";
  auto outside = write_folder_settings(ws.root(), "../x", settings);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(), "path is outside the workspace: ../x");
  // The folder must exist already; writing fails with the system's message and does not create it.
  auto missing = write_folder_settings(ws.root(), "nope", settings);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(ws.exists("nope"));
}

TEST(FolderSettingsFile, ReadingMissingUnreadableAndMalformedFiles) {
  TempWorkspace ws;
  auto none = read_folder_settings(ws.root(), "");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, FolderSettings{});
  std::filesystem::create_directories(ws.path("dir/.folder.json"));  // a folder cannot be read: no settings
  auto unreadable = read_folder_settings(ws.root(), "dir");
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(*unreadable, FolderSettings{});

  // An empty file differs from a missing one: it is not valid JSON and gives an error. Its name in
  // the message starts with a slash because the root's folder name is empty.
  ws.write(".folder.json", "");
  ws.write("api/.folder.json", R"({"headers":[{"name":"A"}]})");
  auto root = read_folder_settings(ws.root(), "");
  ASSERT_FALSE(root);
  EXPECT_TRUE(root.error().text().starts_with("/.folder.json is not valid JSON: ")) << root.error().text();
  auto api = read_folder_settings(ws.root(), "api");
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().text(), "api/.folder.json is not valid JSON: missing field `value` at line 1 column 24");
  auto outside = read_folder_settings(ws.root(), "../x");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, WorkspaceError::Kind::OutsideWorkspace);
}

}  // namespace
}  // namespace halvero
