/*
 * Checks how a request is combined with the settings of the folders above it: variables, headers,
 * auth and scripts. Each test fills a temporary workspace with `.folder.json` files through
 * `settle`, then passes a request struct and a relative path to `build_effective_request`. The
 * path only selects the folders, so the `.http` files it names are never created. Folder settings
 * are layered from the workspace root down to the request's own folder, and assertions end up as
 * script text inside the response script.
 */
#include "core/workspace/effective_request.hpp"

#include <gtest/gtest.h>

#include "core/workspace/asserts.hpp"
#include "core/workspace/folder_settings_file.hpp"
#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;

RequestSpec request() {
  RequestSpec spec;
  spec.name = "R";
  spec.method = "GET";
  spec.url = "/r";
  return spec;
}

// Creates the folder first, because `write_folder_settings` fails when it is missing. ASSERT_TRUE
// leaves only this helper, so after a failed write the calling test still runs on. Settings that
// are wholly empty would remove the file instead of writing one.
void settle(const TempWorkspace& ws, const std::string& dir, const FolderSettings& settings) {
  std::filesystem::create_directories(ws.path(dir));
  auto written = write_folder_settings(ws.root(), dir, settings);
  ASSERT_TRUE(written) << written.error().text();
}

FolderSettings with_auth(std::string kind) {
  FolderSettings settings;
  settings.auth = Auth{std::move(kind), {{"key", "k"}}};
  return settings;
}

TEST(FolderChain, ListsFoldersWithSettingsRootFirstAndSkipsBrokenOnes) {
  TempWorkspace ws;
  FolderSettings root;
  root.variables = {{"v", "root"}};
  settle(ws, "", root);
  // This file does not parse, so `a` drops out of the chain, yet the deeper `a/b` is still found:
  // two entries, not three and not one.
  ws.write("a/.folder.json", "{ not json");
  FolderSettings ab;
  // Empty docs count as a setting. Without them the settings would be empty and no file would be
  // written for `a/b`.
  ab.docs = "";
  settle(ws, "a/b", ab);
  const auto chain = load_folder_chain(ws.root(), "a/b/x.http");
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].folder, "");
  EXPECT_EQ(chain[0].settings, root);
  EXPECT_EQ(chain[1].folder, "a/b");
  EXPECT_EQ(load_folder_chain(ws.root(), "x.http").size(), 1u);
}

TEST(EffectiveRequest, WithoutFolderSettingsOnlyScriptsAndAssertionsChange) {
  TempWorkspace ws;
  ws.write("api/pre.js", "loaded()");
  RequestSpec spec = request();
  spec.headers = {{"A", "1", true}, {"B", "2", false}};
  spec.preScript = "./pre.js";
  // A blank script is treated as absent, so the expected response script is the assertion's text
  // alone, with no separator before it.
  spec.postScript = "  \n";
  spec.asserts = {{"res.status", "==", "200", true}};
  const EffectiveRequest effective = build_effective_request(ws.root(), "api/x.http", spec);
  EXPECT_TRUE(effective.vars.empty());
  // Starting from a full copy means that a change to any field other than the three set below
  // fails the comparison. The disabled header B has to survive too.
  RequestSpec expected = spec;
  expected.preScript = "loaded()";
  expected.postScript = asserts_to_script(spec.asserts).front();
  expected.asserts.clear();
  EXPECT_EQ(effective.spec, expected);
}

TEST(EffectiveRequest, NearestFolderWinsForVariablesAndHeaders) {
  TempWorkspace ws;
  FolderSettings root;
  root.variables = {{"a", "root"}, {"b", "root"}};
  // The blank-named and the disabled header are never handed down. `X-Env` is replaced by the
  // nearer `x-env`, since names match without regard to case; the replacement comes after `X-Root`
  // rather than in the old place.
  root.headers = {{"X-Env", "a", true}, {"X-Root", "r", true}, {"  ", "blank", true}, {"X-Off", "o", false}};
  settle(ws, "", root);
  FolderSettings api;
  api.variables = {{"b", "api"}};
  api.headers = {{"x-env", "b", true}};
  settle(ws, "api", api);

  RequestSpec spec = request();
  // A disabled header of the request does not displace the folder's header of that name, so both
  // appear in the result.
  spec.headers = {{"X-ROOT", "disabled mine", false}, {"Own", "1", true}};
  const EffectiveRequest effective = build_effective_request(ws.root(), "api/get.http", spec);
  EXPECT_EQ(effective.vars, (StringMap{{"a", "root"}, {"b", "api"}}));
  EXPECT_EQ(effective.spec.headers, (std::vector<KeyValue>{{"X-Root", "r", true},
                                                           {"x-env", "b", true},
                                                           {"X-ROOT", "disabled mine", false},
                                                           {"Own", "1", true}}));
  // An enabled header of the request replaces the folder's of the same name.
  spec.headers = {{"X-ENV", "mine", true}};
  EXPECT_EQ(build_effective_request(ws.root(), "api/get.http", spec).spec.headers,
            (std::vector<KeyValue>{{"X-Root", "r", true}, {"X-ENV", "mine", true}}));
}

// The search goes from the request's folder upwards and passes over folders of kind "inherit".
// From `a/x.http` it skips `a` and finds "apikey" at the root; from `a/b/x.http` it stops at
// "none", which comes out as no auth at all.
TEST(EffectiveRequest, AuthFromTheNearestFolderThatDoesNotInherit) {
  TempWorkspace ws;
  settle(ws, "", with_auth("apikey"));
  settle(ws, "a", with_auth("inherit"));
  settle(ws, "a/b", with_auth("none"));

  struct Case {
    const char* what;
    std::string rel;
    std::optional<Auth> own;
    std::vector<KeyValue> headers;
    std::optional<Auth> expected;
  };
  const Auth apikey{"apikey", {{"key", "k"}}};
  const Auth digest{"digest", {{"username", "u"}}};
  const Case cases[] = {
      {"inherit under a folder with none", "a/b/x.http", Auth{"inherit", {}}, {}, std::nullopt},
      {"inherit through an inheriting folder", "a/x.http", Auth{"inherit", {}}, {}, apikey},
      {"no auth inherits", "a/x.http", std::nullopt, {}, apikey},
      {"own Authorization header blocks inheriting", "a/x.http", std::nullopt, {{"authorization", "Bearer x", true}},
       std::nullopt},
      {"a disabled Authorization header does not", "a/x.http", std::nullopt, {{"Authorization", "x", false}}, apikey},
      {"own kind wins", "a/b/x.http", digest, {}, digest},
      {"none", "x.http", Auth{"none", {}}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    RequestSpec spec = request();
    spec.auth = c.own;
    spec.headers = c.headers;
    EXPECT_EQ(build_effective_request(ws.root(), c.rel, spec).spec.auth, c.expected) << c.what;
  }
}

TEST(EffectiveRequest, AuthNoneDropsInheritedAuthorizationUnlessTheRequestListsOne) {
  TempWorkspace ws;
  FolderSettings root;
  root.headers = {{"Authorization", "Basic y", true}, {"X-Keep", "k", true}};
  settle(ws, "", root);
  RequestSpec spec = request();
  spec.auth = Auth{"none", {}};
  EXPECT_EQ(build_effective_request(ws.root(), "x.http", spec).spec.headers,
            (std::vector<KeyValue>{{"X-Keep", "k", true}}));
  // Listing the header in the request, even disabled and in another case, is enough to keep the
  // folder's value despite auth "none".
  spec.headers = {{"AUTHORIZATION", "mine", false}};
  EXPECT_EQ(build_effective_request(ws.root(), "x.http", spec).spec.headers,
            (std::vector<KeyValue>{{"Authorization", "Basic y", true}, {"X-Keep", "k", true}, {"AUTHORIZATION", "mine", false}}));
  EXPECT_TRUE(keeps_authorization_header(spec, "X-Other"));
  // This request has neither auth nor headers, so the answer for an Authorization name is no even
  // without auth of kind "none".
  EXPECT_FALSE(keeps_authorization_header(request(), "authorization"));
}

// Scripts before the request run from the outermost folder inwards: root, `api`, request. Those
// after it go the other way: request, its assertions, `api`, root. A script file that can't be
// read becomes a throwing statement in its own place, so the remaining scripts are still joined
// around it.
TEST(EffectiveRequest, ScriptsJoinAcrossLevelsAndFilesLoadFromTheirFolder) {
  TempWorkspace ws;
  FolderSettings root;
  root.preScript = "a()";
  root.postScript = "z()";
  settle(ws, "", root);
  FolderSettings api;
  api.preScript = "./setup.js";
  api.postScript = "./missing.js";
  settle(ws, "api", api);
  ws.write("api/setup.js", "b()");

  RequestSpec spec = request();
  spec.preScript = "c()";
  spec.postScript = "r()";
  spec.asserts = {{"res.status", "==", "200", true}, {"res.body", "exists", "", false}};
  const RequestSpec effective = build_effective_request(ws.root(), "api/x.http", spec).spec;
  EXPECT_EQ(effective.preScript, "a()\n;\nb()\n;\nc()");
  const std::string test = asserts_to_script(spec.asserts).at(0);
  const std::string stub =
      "throw new Error(\"Couldn't read ./missing.js: No such file or directory (os error 2)\");";
  EXPECT_EQ(effective.postScript, "r()\n;\n" + test + "\n;\n" + stub + "\n;\nz()");
  EXPECT_TRUE(effective.asserts.empty());

  RequestSpec quiet = request();
  quiet.asserts = {{"res.status", "==", "1", false}, {" ", "==", "1", true}, {"res.status", "  ", "1", true}};
  // A workspace without folder settings is needed here, because the root's `z()` in the other one
  // would give a response script even with no usable assertion.
  const TempWorkspace bare;
  EXPECT_FALSE(build_effective_request(bare.root(), "x.http", quiet).spec.postScript);

  EXPECT_EQ(load_script_file(ws.root(), "", (ws.root() / "api/setup.js").string()), "b()");
  // A path with a space in it is not taken as a file reference; the text comes back as the script
  // itself.
  EXPECT_EQ(load_script_file(ws.root(), "api", "./my script.js"), "./my script.js");
  // A script saved by a Windows editor starts with a byte order mark, which is no part of it.
  ws.write("api/marked.js", "\xEF\xBB\xBF\xEF\xBB\xBF" "c()");
  // Only the first of the two marks is removed. The literal is split because `c` is a hexadecimal
  // digit and would otherwise be read as part of the `\xBF` escape.
  EXPECT_EQ(load_script_file(ws.root(), "api", "./marked.js"), "\xEF\xBB\xBF" "c()");
}

// The trimmed expression, operator and value form the test's title. A value that parses as JSON is
// passed as that literal, so ` [1, 2] ` becomes `[1,2]`, and anything else as a quoted string, as
// with `"abc" x`. `isEmpty` gets `undefined` even when a value is given. An expression outside the
// `res.` forms, such as `custom()`, is used as it stands.
TEST(AssertsToScript, BuildsOneTestPerUsableAssertion) {
  const std::pair<Assertion, std::string> cases[] = {
      {{"res.status", "==", "200", true},
       R"(client.test("res.status == 200", function () { var __e = halvero.check(response.status, "==", 200); if (__e) throw new Error(__e); });)"},
      {{" res.body.items[0].id ", "eq", "3", true},
       R"(client.test("res.body.items[0].id eq 3", function () { var __e = halvero.check(halvero.get(response.body, "items[0].id"), "eq", 3); if (__e) throw new Error(__e); });)"},
      {{"res.headers.content-type", "contains", "json", true},
       R"(client.test("res.headers.content-type contains json", function () { var __e = halvero.check(response.headers.valueOf("content-type"), "contains", "json"); if (__e) throw new Error(__e); });)"},
      {{"res.body", "isEmpty", "x", true},
       R"(client.test("res.body isEmpty x", function () { var __e = halvero.check(response.body, "isEmpty", undefined); if (__e) throw new Error(__e); });)"},
      {{"custom()", "eq", " [1, 2] ", true},
       R"(client.test("custom() eq [1, 2]", function () { var __e = halvero.check(custom(), "eq", [1,2]); if (__e) throw new Error(__e); });)"},
      {{"res.status", "eq", "true", true},
       R"(client.test("res.status eq true", function () { var __e = halvero.check(response.status, "eq", true); if (__e) throw new Error(__e); });)"},
      {{"res.body.name", "eq", "\"abc\" x", true},
       R"(client.test("res.body.name eq \"abc\" x", function () { var __e = halvero.check(halvero.get(response.body, "name"), "eq", "\"abc\" x"); if (__e) throw new Error(__e); });)"},
  };
  for (const auto& [assertion, line] : cases) {
    const Assertion list[] = {assertion};
    const auto script = asserts_to_script(list);
    ASSERT_EQ(script.size(), 1u) << line;
    EXPECT_EQ(script[0], line);
  }
}

}  // namespace
}  // namespace halvero
