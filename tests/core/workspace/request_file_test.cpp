/*
 * Checks how a request is read out of an .http or .rest file and how one is saved back over it.
 * The tests fill a temporary workspace, call read_request_file or save_request_file with a path
 * relative to its root, and compare error texts and the exact bytes left on disk. A save replaces
 * the first request and writes the other blocks again in one fixed layout, so expected texts
 * differ from the input in spacing and line ends. For larger fixture files, kept_blocks parses the
 * text before and after a save, so the comparison ignores layout.
 */
#include "core/workspace/request_file.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/workspace/httpfile.hpp"
#include "tests/core/httpfile_fixture.hpp"
#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;

// Leaves everything but name, method and URL at its default, so a saved spec is just a "###" line
// and a GET line, and a spec read back can be compared whole.
RequestSpec request(std::string name, std::string url) {
  RequestSpec spec;
  spec.name = std::move(name);
  spec.method = "GET";
  spec.url = std::move(url);
  return spec;
}

// With no name in the text, the name is the file name without its last extension. "# @name ref"
// wins over the "a.b" that a.b.rest would give, and ".http" stays whole because a leading dot
// starts no extension. "./api//users.http" shows that a dot component and a doubled slash do no
// harm.
TEST(ReadRequestFile, TakesTheFirstRequestAndNamesItAfterTheFile) {
  TempWorkspace ws;
  ws.write("api/users.http", "GET /a\n\n### Second\nGET /b\n");
  ws.write("api/a.b.rest", "# @name ref\nGET /c\n");
  ws.write(".http", "GET /d\n");
  const std::pair<std::string, std::string> cases[] = {
      {"api/users.http", "users"}, {"api/a.b.rest", "ref"}, {".http", ".http"}, {"./api//users.http", "users"}};
  for (const auto& [rel, name] : cases) {
    auto spec = read_request_file(ws.root(), rel);
    ASSERT_TRUE(spec) << rel << ": " << spec.error().text();
    EXPECT_EQ(spec->name, name) << rel;
  }
}

TEST(ReadRequestFile, Failures) {
  TempWorkspace ws;
  ws.write("api/empty.http", "# only a comment\n");
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, so the line break after it makes the text
  // invalid.
  ws.write("latin1.http", "GET /caf\xe9\n");
  // Paths that leave the workspace are refused by their form: "a/../../b.http" goes down one level
  // and up two, so it ends above the root although it starts inside. "missing.http" passes that
  // check and gets the system's own error.
  const std::pair<std::string, std::string> cases[] = {
      {"api/empty.http", "api/empty.http has no request in it"},
      {"missing.http", "No such file or directory (os error 2)"},
      {"../x.http", "path is outside the workspace: ../x.http"},
      {"/etc/passwd", "path is outside the workspace: /etc/passwd"},
      {"a/../../b.http", "path is outside the workspace: a/../../b.http"},
      {"latin1.http", "latin1.http is not valid UTF-8 text"},
  };
  for (const auto& [rel, text] : cases) {
    auto spec = read_request_file(ws.root(), rel);
    ASSERT_FALSE(spec) << rel;
    EXPECT_EQ(spec.error().text(), text);
  }
}

TEST(SaveRequestFile, ReplacesTheFirstRequestAndKeepsTheOthers) {
  TempWorkspace ws;
  // The separators are uneven on purpose: the first request has only a comment line above it,
  // "###R2" lacks its space, and no blank line stands before either "###".
  ws.write("a.rest", "// R1\nGET /1\n###R2\nPOST /2\n\nbody\n### R3\nGET /3\n");
  ASSERT_TRUE(save_request_file(ws.root(), "a.rest", request("New", "/new")));
  // The later requests keep their content but get the standard form: "### " before the name and
  // one blank line between blocks. The "// R1" line goes with the request it stood above.
  EXPECT_EQ(ws.read("a.rest"), "### New\nGET /new\n\n### R2\nPOST /2\n\nbody\n\n### R3\nGET /3\n");
  EXPECT_FALSE(ws.exists("a.http.tmp"));

  // With no request to replace, the new one is added, and a lone comment does not survive the
  // rewrite.
  ws.write("notes.http", "# no request here\n");
  ASSERT_TRUE(save_request_file(ws.root(), "notes.http", request("Only", "/o")));
  EXPECT_EQ(ws.read("notes.http"), "### Only\nGET /o\n");

  // Neither "a" nor "a/b" exists yet, so the save has to create both folders.
  ASSERT_TRUE(save_request_file(ws.root(), "a/b/c.http", request("Deep", "/d")));
  EXPECT_EQ(ws.read("a/b/c.http"), "### Deep\nGET /d\n");
  auto back = read_request_file(ws.root(), "a/b/c.http");
  ASSERT_TRUE(back);
  // The name read back is "Deep" and not "c": a name on the "###" line also wins over the file
  // name.
  EXPECT_EQ(*back, request("Deep", "/d"));
}

// What a rewrite must keep of a file: each block that holds a request or variable lines, in
// order, with its variable lines; a block of variable lines alone keeps its name too.
struct KeptBlock {
  // Empty for a block that holds only variable lines.
  std::optional<RequestSpec> request;
  std::vector<std::string> variable_lines;
  // Left empty when there is a request, since the spec carries its own name.
  std::string name;
  bool operator==(const KeptBlock&) const = default;
};

// Blocks with neither a request nor variable lines are left out, because a save may drop them.
// Without this, an original with an empty "###" block would never equal its saved form.
std::vector<KeptBlock> kept_blocks(std::string_view text) {
  std::vector<KeptBlock> kept;
  for (HttpFileBlock& block : read_http_file_blocks(text)) {
    if (block.request) {
      kept.push_back({std::move(block.request), std::move(block.variable_lines), ""});
    } else if (!block.variable_lines.empty()) {
      // Lines above the first "###" have no separator to take a name from, so "(top)" tells them
      // apart from a "###" block without a name.
      kept.push_back({std::nullopt, std::move(block.variable_lines), block.separated ? block.name : "(top)"});
    }
  }
  return kept;
}

TEST(SaveRequestFile, KeepsTheByteOrderMarkVariableLinesAndLaterRequests) {
  TempWorkspace ws;
  const RequestSpec edited = request("Edited", "{{host}}/edited");
  for (const std::string file : {"eshop-catalog.http", "todo-variables.http", "crlf-variables.http"}) {
    const std::string original = test::httpfile_fixture(file);
    ws.write(file, original);
    ASSERT_TRUE(save_request_file(ws.root(), file, edited)) << file;
    const std::string saved = ws.read(file);

    // The expectation comes from the original text, with only the first request swapped, so any
    // other change to a request, a variable line or their order fails the comparison.
    std::vector<KeptBlock> expected = kept_blocks(original);
    // Blocks of variables alone may come first, so the block to replace is the first one with a
    // request, not simply the first.
    const auto first = std::find_if(expected.begin(), expected.end(), [](const KeptBlock& b) { return b.request; });
    ASSERT_NE(first, expected.end()) << file;
    first->request = edited;
    EXPECT_EQ(kept_blocks(saved), expected) << file << "\n" << saved;
    // The three bytes are the UTF-8 byte order mark: a save neither drops it nor adds one.
    EXPECT_EQ(saved.starts_with("\xEF\xBB\xBF"), original.starts_with("\xEF\xBB\xBF")) << file;
    // Line ends are not kept: a file with CRLF comes back with plain line feeds.
    EXPECT_EQ(saved.find('\r'), std::string::npos) << file;
  }

  // The whole text for one file: file-level variables stay on top, a block's own follow its
  // "###" line, and a block of variables alone is written again in its place.
  EXPECT_EQ(ws.read("todo-variables.http"),
            "@TodoApi_HostAddress = http://localhost:5000\n"
            "\n"
            "### Edited\n"
            "@password = <put a password here>\n"
            "GET {{host}}/edited\n"
            "\n"
            "### Log in to get a token\n"
            "POST {{TodoApi_HostAddress}}/users/login\n"
            "Content-Type: application/json\n"
            "\n"
            "{\n"
            "    \"email\": \"myuser@contoso.com\",\n"
            "    \"password\": \"{{password}}\"\n"
            "}\n"
            "\n"
            "### \n"
            "@token = <put accessToken (JWT) token here>\n"
            "\n"
            "### Create a todo\n"
            "POST {{TodoApi_HostAddress}}/todos\n"
            "Authorization: Bearer {{token}}\n"
            "Content-Type: application/json\n"
            "\n"
            "{\n"
            "    \"title\": \"Get a haircut\"\n"
            "}\n"
            "\n"
            "### Get all todos\n"
            "GET {{TodoApi_HostAddress}}/todos\n"
            "Authorization: Bearer {{token}}\n"
            "\n"
            "### Delete a todo\n"
            "DELETE {{TodoApi_HostAddress}}/todos/1\n"
            "Authorization: Bearer {{token}}\n");
  // The trailing space of a variable line is part of its value.
  EXPECT_NE(ws.read("crlf-variables.http").find("\n@json=Content-Type: application/json \n"), std::string::npos);
}

TEST(SaveRequestFile, FilesWithoutARequestKeepTheirMarkAndVariables) {
  TempWorkspace ws;
  // In order: a lone mark stays in front of the new request; top-level variables stay above it
  // while the comment goes; and an empty "###" block vanishes while "### Vars" keeps its line with
  // the spaces on both sides, and only "### Old" is replaced.
  const std::pair<std::string, std::string> cases[] = {
      {test::httpfile_fixture("byte-order-mark-only.http"), "\xEF\xBB\xBF### New\nGET /n\n"},
      {"@host = http://localhost:5222\r\n# no request yet\r\n", "@host = http://localhost:5222\n\n### New\nGET /n\n"},
      {"###\n### Vars\n  @a=1   \n### Old\nGET /old\n", "### Vars\n  @a=1   \n\n### New\nGET /n\n"},
  };
  for (const auto& [before, after] : cases) {
    ws.write("f.http", before);
    ASSERT_TRUE(save_request_file(ws.root(), "f.http", request("New", "/n")));
    EXPECT_EQ(ws.read("f.http"), after) << before;
  }
  // A file with nothing but the mark is valid text, so reading it reports a missing request and
  // not an encoding error.
  ws.write("mark.http", test::httpfile_fixture("byte-order-mark-only.http"));
  auto none = read_request_file(ws.root(), "mark.http");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "mark.http has no request in it");
}

TEST(SaveRequestFile, RefusesAndLeavesTheFileAsItWas) {
  TempWorkspace ws;
  const std::string original = "### Keep\nGET /k\n\n### Other\nGET /o\n";
  ws.write("keep.http", original);
  ws.write("latin1.http", "GET /caf\xe9\n");

  // Written as it is, the part after the line break would become a line of its own in the file, no
  // longer part of the URL.
  RequestSpec planted = request("Imported", "/a\n< {% client.global.set('x', 1) %}");
  auto refused = save_request_file(ws.root(), "keep.http", planted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Can't save the request: its URL holds a line break");

  RequestSpec body = request("Body", "/b");
  // A body line that starts with "###" would read back as a separator, turning one saved request
  // into two, the second being DELETE /all.
  body.body = "line\n### Evil\nDELETE /all";
  refused = save_request_file(ws.root(), "keep.http", body);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("begins with \"###\""), std::string::npos);
  // Checked after both refusals, so neither attempt may have touched the file.
  EXPECT_EQ(ws.read("keep.http"), original);

  // The new request is fine here; it is the existing content that cannot be read as text, and so
  // the save must not overwrite it.
  refused = save_request_file(ws.root(), "latin1.http", request("New", "/n"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "latin1.http is not valid UTF-8 text");
  EXPECT_EQ(ws.read("latin1.http"), "GET /caf\xe9\n");

  refused = save_request_file(ws.root(), "../out.http", request("New", "/n"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WorkspaceError::Kind::OutsideWorkspace);
}

TEST(SaveRequestFile, UnreadableTargetsAndFoldersFailWithTheSystemsError) {
  TempWorkspace ws;
  // The inner folder shows afterwards that the refused save neither replaced nor emptied dir.http.
  std::filesystem::create_directories(ws.path("dir.http/inner"));
  auto refused = save_request_file(ws.root(), "dir.http", request("New", "/n"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(ws.path("dir.http/inner")));

  // "plain" is a file, so no folder of that name can be made to hold a.http. Only the error's kind
  // and its closing ")" are compared, which leaves the system's code open.
  ws.write("plain", "x");
  refused = save_request_file(ws.root(), "plain/a.http", request("New", "/n"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WorkspaceError::Kind::Io);
  EXPECT_TRUE(refused.error().text().ends_with(")")) << refused.error().text();
  EXPECT_EQ(ws.read("plain"), "x");
}

}  // namespace
}  // namespace halvero
