/*
 * Checks how a workspace folder is created and how request files in it get their names.
 * new_workspace trims and checks the name, then fills a new or empty folder with starter files,
 * which are read back as text, as JSON, through the request parser and by git itself.
 * request_file_slug turns a title into a file name, and new_request_file adds a number to that
 * slug until it finds a name not in use.
 */
#include "core/workspace/new_workspace.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/workspace/request_file.hpp"
#include "core/base/text.hpp"
#include "tests/core/parsed_json.hpp"
#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;

// Sorted because directory_iterator gives no fixed order. Hidden names are listed too, which the
// .gitignore and .hidden checks need.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NewWorkspace, CreatesTheThreeStarterFiles) {
  TempWorkspace parent;
  auto made = new_workspace(parent.root(), "  demo  ");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, parent.root() / "demo");
  EXPECT_EQ(entries(*made), (std::vector<std::string>{".gitignore", "get-started.http", "http-client.env.json"}));
  EXPECT_EQ(parent.read("demo/get-started.http"),
            "### Get started\n# Your first request. Press Cmd/Ctrl+Enter to send it.\n"
            "# Variables like {{baseUrl}} live in http-client.env.json.\nGET {{baseUrl}}/get?hello=halvero\n"
            "Accept: application/json\n");
  EXPECT_EQ(parent.read("demo/.gitignore"), "http-client.private.env.json\n.halvero/\n");

  const Json env = parsed(parent.read("demo/http-client.env.json"));
  ASSERT_EQ(env.size(), 1u);
  ASSERT_EQ(env["local"].size(), 1u);
  const std::string base = env["local"]["baseUrl"].get<std::string>();
  EXPECT_TRUE(base.starts_with("https://")) << base;
  EXPECT_EQ(base.find('/', 8), std::string::npos) << base;  // scheme and host only

  auto sample = read_request_file(*made, "get-started.http");
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->headers, (std::vector<KeyValue>{{"Accept", "application/json", true}}));
}

TEST(NewWorkspace, GitIgnoresThePrivateEnvironmentAndTheProgramsFolder) {
  if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  TempWorkspace parent;
  auto made = new_workspace(parent.root(), "repo");
  ASSERT_TRUE(made) << made.error().text();
  const std::string dir = made->string();
  // check-ignore works only inside a repository, so init has to come first. It exits with 0 for an
  // ignored path and judges by the patterns, so the paths asked about need not exist.
  ASSERT_EQ(std::system(("git -C '" + dir + "' init -q").c_str()), 0);
  const auto ignored = [&](const std::string& path) {
    return std::system(("git -C '" + dir + "' check-ignore -q '" + path + "'").c_str()) == 0;
  };
  EXPECT_TRUE(ignored("http-client.private.env.json"));
  EXPECT_TRUE(ignored(".halvero/order.json"));
  EXPECT_FALSE(ignored("http-client.env.json"));
  EXPECT_FALSE(ignored("get-started.http"));
}

TEST(NewWorkspace, RefusesBadNamesAndFoldersInUse) {
  TempWorkspace parent;
  for (const char* name : {"", "   ", ".", "..", "a/b", "a\\b", " .. "}) {
    auto made = new_workspace(parent.root(), name);
    ASSERT_FALSE(made) << name;
    // The message quotes the trimmed name, so " .. " is reported as ".." and "   " leaves nothing
    // after the colon.
    EXPECT_EQ(made.error().text(), "path is outside the workspace: " + std::string(trim_white_space(name)));
  }
  // Only "." and ".." are special; three dots make an ordinary folder name.
  EXPECT_TRUE(new_workspace(parent.root(), "..."));

  std::filesystem::create_directories(parent.path("empty"));
  EXPECT_TRUE(new_workspace(parent.root(), "empty"));
  // A single hidden file is enough for the folder to count as in use, and the refusal must leave
  // the contents as they were.
  parent.write("used/.hidden", "");
  auto used = new_workspace(parent.root(), "used");
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().text(), (parent.root() / "used").string() + " already exists and isn't empty");
  EXPECT_EQ(entries(parent.path("used")), (std::vector<std::string>{".hidden"}));
  parent.write("file", "x");
  auto file = new_workspace(parent.root(), "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "Not a directory (os error 20)");
}

TEST(RequestFileSlug, MapsCharactersOneByOne) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  My API: beta (test) ", "my-api--beta--test"},
      {"\u00dcbersicht Daten", "\u00dcbersicht-daten"},
      {"", "new-request"},
      {"---", "new-request"},
      {"!!!", "new-request"},
      {"snake_case.name", "snake_case-name"},
      {"\u65e5\u672c\u8a9e \u2163 \u00bd", "\u65e5\u672c\u8a9e-\u2163-\u00bd"},  // letters and numbers of any kind
      {"a\U0001F600b", "a-b"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(request_file_slug(name), slug) << name;
}

TEST(NewRequestFile, PicksTheFirstFreeName) {
  TempWorkspace ws;
  ws.write("api/get.http", "");
  ws.write("api/get-1.http", "");
  std::filesystem::create_directories(ws.path("api/get-2.http"));  // a folder takes the name too
  // get, get-1 and get-2 are taken, so 3 is the first free number. The doubled slash is folded
  // into one in the result.
  EXPECT_EQ(*new_request_file(ws.root(), "api//", "GET"), "api/get-3.http");
  EXPECT_EQ(*new_request_file(ws.root(), "", "GET"), "get.http");
  // The target folder need not exist yet.
  EXPECT_EQ(*new_request_file(ws.root(), "new", "x"), "new/x.http");
  auto outside = new_request_file(ws.root(), "../x", "GET");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(), "path is outside the workspace: ../x/get.http");
}

TEST(NewRequestFile, SaysSoWhenEveryCandidateIsTaken) {
  TempWorkspace ws;
  ws.write("full/a.http", "");
  // With a.http this fills all 1000 candidates: the plain name and the suffixes 1 to 999. The
  // error names the slug "a", not the "A" passed in.
  for (int n = 1; n <= 999; ++n) ws.write("full/a-" + std::to_string(n) + ".http", "");
  auto none = new_request_file(ws.root(), "full", "A");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "No free file name for a in full");
}

}  // namespace
}  // namespace halvero
