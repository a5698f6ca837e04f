/*
 * Checks reading the public and private environment files and changing one variable in them.
 * `read_env_files` gives the two files as a document in file order, and `load_environments` builds
 * the merged view with values turned into text. `set_env_var_in_file` reads one file, changes one
 * entry and replaces the file. Reading is lenient about files it can't use, whereas writing
 * refuses them, since replacing such a file would lose its contents.
 */
#include "core/workspace/environments.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/core/temp_workspace.hpp"
#include "tests/core/unprivileged.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;
using Vars = std::map<std::string, std::string>;

constexpr const char* kPublic = "http-client.env.json";
constexpr const char* kPrivate = "http-client.private.env.json";

// Uses `lstat` so that a link would report its own mode instead of its target's. The mask drops
// the file type and keeps the permission and special bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(Environments, NoFilesGiveEmptyResults) {
  TempWorkspace ws;
  auto doc = read_env_files(ws.root());
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, EnvDoc{});
  auto set = load_environments(ws.root());
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, EnvironmentSet{});
}

TEST(Environments, FilesThatDoNotParseNameTheFile) {
  struct Case {
    const char* public_text;
    const char* private_text;
    std::string error;
  };
  // In the first row both files are bad and the public one is reported, so it is checked first.
  // The last row gives only the start of its message, because the rest is the JSON reader's
  // wording.
  const Case cases[] = {
      {"[]", "{nonsense", "http-client.env.json is not valid JSON: the top level is not an object"},
      {"{}", "\"text\"", "http-client.private.env.json is not valid JSON: the top level is not an object"},
      {"\xEF\xBB\xBF{}", "{}",
       "http-client.env.json is not valid JSON: a byte order mark is not JSON at line 1 column 1"},
      {"{\n  \"dev\": {,}\n}", "{}", "http-client.env.json is not valid JSON: "},
  };
  for (const Case& c : cases) {
    TempWorkspace ws;
    ws.write(kPublic, c.public_text);
    ws.write(kPrivate, c.private_text);
    auto doc = read_env_files(ws.root());
    ASSERT_FALSE(doc) << c.public_text;
    EXPECT_TRUE(doc.error().text().starts_with(c.error)) << doc.error().text();
    EXPECT_FALSE(load_environments(ws.root()));
  }
  TempWorkspace ws;
  ws.write(kPublic, "{\n  \"dev\": {,}\n}");
  // Column 11 is the stray comma: two spaces, five characters of `"dev"`, a colon, a space and the
  // opening brace come before it.
  EXPECT_TRUE(read_env_files(ws.root()).error().text().ends_with(" at line 2 column 11"));
}

TEST(Environments, BlankOrUnreadableFilesCountAsAbsent) {
  TempWorkspace ws;
  // The ideographic space counts as blank too, so this file is treated as missing instead of as
  // invalid JSON.
  ws.write(kPublic, " \n\t\u3000");
  ws.write(kPrivate, "{\"dev\": {\"a\": \"\xE9\"}}");  // not UTF-8
  auto doc = read_env_files(ws.root());
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(*doc, EnvDoc{});
}

// A repeated `prod` keeps its first position but takes the later value. `dev` is a number in the
// public file and reads as an empty object. `$shared` is kept among the values but is not listed
// as an environment name.
TEST(Environments, DocumentKeepsFileOrderAndListsPrivateOnlyNamesLast) {
  TempWorkspace ws;
  ws.write(kPublic, R"({"prod": {"b": 1, "a": "x"}, "$shared": {"s": "1"}, "dev": 5, "prod": {"z": true}})");
  ws.write(kPrivate, R"({"local": {"k": "v"}, "dev": {"token": "t"}})");
  auto doc = read_env_files(ws.root());
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->names, (std::vector<std::string>{"prod", "dev", "local"}));
  EXPECT_EQ(to_compact(doc->public_.at("prod")), R"({"z":true})");
  EXPECT_EQ(to_compact(doc->public_.at("dev")), "{}");
  EXPECT_EQ(to_compact(doc->public_.at("$shared")), R"({"s":"1"})");
  EXPECT_EQ(doc->private_.size(), 2u);
}

// `v` is set in all four places and the private value of `dev` wins; within `$shared`, private
// also beats public. An environment without values of its own, like `prod`, equals the shared set.
TEST(Environments, MergedViewPrecedenceSecretsAndValueTexts) {
  TempWorkspace ws;
  ws.write(kPublic, R"({"$shared": {"v": "public shared", "only": "p"},
    "dev": {"port": 8080, "debug": true, "tags": ["a", "b"], "v": "public dev"}, "prod": {}})");
  ws.write(kPrivate,
           R"({"$shared": {"v": "private shared", "hidden": "h"}, "dev": {"v": "private dev", "key": null}})");
  auto set = load_environments(ws.root());
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->names, (std::vector<std::string>{"dev", "prod"}));
  EXPECT_EQ(set->shared, (Vars{{"hidden", "h"}, {"only", "p"}, {"v", "private shared"}}));
  EXPECT_EQ(set->vars.at("dev"), (Vars{{"debug", "true"},
                                       {"hidden", "h"},
                                       {"key", "null"},
                                       {"only", "p"},
                                       {"port", "8080"},
                                       {"tags", R"(["a","b"])"},
                                       {"v", "private dev"}}));
  EXPECT_EQ(set->vars.at("prod"), set->shared);
  // Only private values set in the environment itself are listed, in file order. `hidden` comes
  // from the private `$shared` and is not listed, and `prod` gets no entry.
  EXPECT_EQ(set->secret, (std::map<std::string, std::vector<std::string>>{{"dev", {"v", "key"}}}));

  std::string json;
  JsonWriter out(json);
  write_environment_set(out, *set);
  EXPECT_TRUE(json.starts_with(R"({"names":["dev","prod"],"vars":{"dev":{"debug":"true",)")) << json;
  EXPECT_TRUE(
      json.ends_with(R"("secret":{"dev":["v","key"]},"shared":{"hidden":"h","only":"p","v":"private shared"}})"))
      << json;
}

TEST(SetEnvVar, CreatesTheFileAndKeepsEverythingElseInPlace) {
  TempWorkspace ws;
  ASSERT_TRUE(set_env_var_in_file(ws.root(), "dev", "port", "8080", false));
  EXPECT_EQ(ws.read(kPublic), "{\n  \"dev\": {\n    \"port\": \"8080\"\n  }\n}\n");

  // The number 8080 is replaced by a string in the same position, and `prod` may stay a number
  // because it is not the target. The escaped letter comes back as the plain character, since the
  // whole file is written anew.
  ws.write(kPublic, R"({"$shared": {"n": [1, 2]}, "dev": {"port": 8080, "host": "h\u00e9"}, "prod": 3})");
  ASSERT_TRUE(set_env_var_in_file(ws.root(), "dev", "port", "9090", false));
  ASSERT_TRUE(set_env_var_in_file(ws.root(), "$shared", "new", "x", false));
  ASSERT_TRUE(set_env_var_in_file(ws.root(), "qa", "a", "1", false));
  EXPECT_EQ(ws.read(kPublic),
            "{\n  \"$shared\": {\n    \"n\": [\n      1,\n      2\n    ],\n    \"new\": \"x\"\n  },\n"
            "  \"dev\": {\n    \"port\": \"9090\",\n    \"host\": \"h\u00e9\"\n  },\n  \"prod\": 3,\n"
            "  \"qa\": {\n    \"a\": \"1\"\n  }\n}\n");
  EXPECT_FALSE(ws.exists("http-client.env.json.tmp"));
}

// The same non-UTF-8 text counts as absent when read, but here it is an error: treating it as
// empty would overwrite what it holds.
TEST(SetEnvVar, RefusesAndLeavesTheFileAlone) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"dev": "text"})", "http-client.env.json is not valid JSON: \"dev\" is not an object"},
      {"[1]", "http-client.env.json is not valid JSON: the top level is not an object"},
      {"{\"dev\": {\"a\": \"\xE9\"}}", "http-client.env.json is not valid UTF-8 text"},
  };
  for (const Case& c : cases) {
    TempWorkspace ws;
    ws.write(kPublic, c.text);
    auto set = set_env_var_in_file(ws.root(), "dev", "a", "1", false);
    ASSERT_FALSE(set) << c.text;
    EXPECT_EQ(set.error().text(), c.error);
    EXPECT_EQ(ws.read(kPublic), c.text);
  }
}

TEST(SetEnvVar, AFileThatCannotBeOpenedIsNotReplaced) {
  TempWorkspace ws;
  std::filesystem::create_directories(ws.path(kPublic));
  auto on_folder = set_env_var_in_file(ws.root(), "dev", "a", "1", false);
  ASSERT_FALSE(on_folder);
  EXPECT_EQ(on_folder.error().text(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(ws.path(kPublic)));

  // The workspace must be reachable by the unprivileged user; the private file is not readable.
  ws.write(kPrivate, R"({"dev": {"token": "keep"}})");
  ASSERT_EQ(::chmod(ws.root().c_str(), 0777), 0);
  // Mode 0222 removes only the right to read. Code that took a failed read for an empty file could
  // then replace it and lose the token.
  ASSERT_EQ(::chmod(ws.path(kPrivate).c_str(), 0222), 0);
  // Root is not bound by permission bits, so the call has to run as an ordinary user. The result
  // comes back as a single bool, which is checked afterwards.
  const bool refused = test::as_unprivileged([&] {
    auto set = set_env_var_in_file(ws.root(), "dev", "a", "1", true);
    return !set && set.error().text() == "Permission denied (os error 13)";
  });
  ::chmod(ws.path(kPrivate).c_str(), 0600);
  EXPECT_TRUE(refused) << "set_env_var on an unreadable private file must fail with the system's text";
  EXPECT_EQ(ws.read(kPrivate), R"({"dev": {"token": "keep"}})");
}

TEST(SetEnvVar, PrivateFileIsOwnerOnlyWhenNewAndKeepsItsModeOtherwise) {
  TempWorkspace ws;
  ASSERT_TRUE(set_env_var_in_file(ws.root(), "dev", "token", "t1", true));
  EXPECT_EQ(mode_of(ws.path(kPrivate)), 0600u);
  // A mode other than 0600 shows that the second write carries over the existing permissions
  // instead of applying the default for a new file.
  ASSERT_EQ(::chmod(ws.path(kPrivate).c_str(), 0640), 0);
  ASSERT_TRUE(set_env_var_in_file(ws.root(), "dev", "token", "t2", true));
  EXPECT_EQ(mode_of(ws.path(kPrivate)), 0640u);
  EXPECT_EQ(ws.read(kPrivate), "{\n  \"dev\": {\n    \"token\": \"t2\"\n  }\n}\n");
}

TEST(SetEnvVar, ALinkIsReplacedNotWrittenThrough) {
  TempWorkspace ws;
  TempWorkspace outside;
  outside.write("env.json", R"({"dev": {"a": "outside"}})");
  // The link's target must keep its text while the link itself becomes a regular file inside the
  // workspace.
  std::filesystem::create_symlink(outside.path("env.json"), ws.path(kPublic));
  // A temporary name planted as a link must not redirect the write either.
  std::filesystem::create_symlink(outside.path("planted"), ws.path("http-client.env.json.tmp"));
  ASSERT_TRUE(set_env_var_in_file(ws.root(), "dev", "a", "inside", false));
  EXPECT_EQ(outside.read("env.json"), R"({"dev": {"a": "outside"}})");
  EXPECT_FALSE(outside.exists("planted"));
  EXPECT_FALSE(std::filesystem::is_symlink(ws.path(kPublic)));
  EXPECT_EQ(ws.read(kPublic), "{\n  \"dev\": {\n    \"a\": \"inside\"\n  }\n}\n");
}

}  // namespace
}  // namespace halvero
