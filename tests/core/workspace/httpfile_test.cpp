/*
 * Checks the reader and writer of `.http` files and that they agree with each other.
 * `parse_http_file` turns text into request structs, `read_http_file_blocks` also exposes blocks
 * without a request, and `render_request` writes one request back as text. `request_file_problem`
 * is asked before writing and names a field that would not survive being read again. Reader tests
 * use fixture files and short texts, writer tests compare exact output, and the round-trip tests
 * read rendered text back and expect equal structs.
 */
#include "core/workspace/httpfile.hpp"

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "tests/core/httpfile_fixture.hpp"

namespace halvero {
namespace {

// Fields not set here stay at their defaults, and the tests compare whole structs. A reader that
// put something into an unexpected field would therefore fail even where no check names that
// field.
RequestSpec request(std::string name, std::string method, std::string url) {
  RequestSpec spec;
  spec.name = std::move(name);
  spec.method = std::move(method);
  spec.url = std::move(url);
  return spec;
}

// --- reader: a corpus of hand-written files ---------------------------------------------------

TEST(HttpFileReader, ReadsNamesCommentsHeadersBodiesAndSeparators) {
  const auto requests = parse_http_file(test::httpfile_fixture("requests.http"));
  ASSERT_EQ(requests.size(), 5u);

  RequestSpec list = request("listUsers", "GET", "{{base}}/users");
  list.refName = "listUsers";
  list.description = "Lines before the first separator form a block with an empty name.\nThe @name below names it.";
  // The value `abc:def` keeps its colon, so a header line is split at the first colon only. A
  // disabled header is kept in its place in the list with its flag off.
  list.headers = {{"Accept", "application/json", true}, {"X-Debug", "on", false}, {"X-Trace", "abc:def", true}};
  EXPECT_EQ(requests[0], list);

  RequestSpec create = request("Create user", "POST", "{{base}}/users");
  create.refName = "createUser";
  // Leading spaces of a description line belong to the text and are kept.
  create.description = "  indented description line";
  create.headers = {{"Content-Type", "application/json", true}};
  // A blank line inside the body does not end it; the blank line and the indentation both come
  // back.
  create.body = "{\n  \"name\": \"Ada\",\n\n  \"tags\": [\"a\"]\n}";
  EXPECT_EQ(requests[1], create);

  RequestSpec search = request("Search", "GET", "{{base}}/search?q=term&page=2");
  search.description = "Multi-line target with continuation lines.";
  search.headers = {{"X-Empty", "", true}};
  EXPECT_EQ(requests[2], search);

  EXPECT_EQ(requests[3], request("#x", "GET", "users/list"));
  EXPECT_EQ(requests[4], request("", "DELETE", "{{base}}/users/1"));
}

TEST(HttpFileReader, CrlfFileReadsLikeLfFile) {
  const auto crlf = parse_http_file(test::httpfile_fixture("crlf.http"));
  ASSERT_EQ(crlf.size(), 2u);
  // Compares against a twin fixture with plain line feeds, so that each field is covered,
  // including ones the checks below don't look at.
  EXPECT_EQ(crlf, parse_http_file(test::httpfile_fixture("crlf-as-lf.http")));
  EXPECT_EQ(crlf[0].body, "{\"a\":\n 1}");
  EXPECT_EQ(crlf[1].name, "Second");
}

TEST(HttpFileReader, ReadsEveryDirective) {
  const auto requests = parse_http_file(test::httpfile_fixture("directives.http"));
  ASSERT_EQ(requests.size(), 1u);
  RequestSpec expected = request("Directives", "POST", "{{base}}/orders");
  expected.refName = "second";
  expected.refs = {"a", "b", "c", "d"};
  expected.forceRefs = {"x", "y"};
  expected.operationName = "GetOrders";
  expected.proto = "protos/orders.proto";
  expected.importPaths = {"protos", "./vendor", "third"};
  // The whole rest of the line after the operator is the value, which is why the two spaces in
  // `json  text` survive. An operator without a value, like `exists`, gives an empty string.
  expected.asserts = {{"res.status", "==", "200", true},
                      {"res.body.id", "exists", "", false},
                      {"res.headers.content-type", "contains", "json  text", true}};
  // Settings without a value ("skip", "flag", "empty=") are left out, like no setting.
  expected.auth =
      Auth{"oauth2", {{"client_id", "abc"}, {"scope", "read write"}, {"secret", "p \"q\" \\r"}, {"last", "v"}}};
  // A snippet's text may be a JSON string or plain text. `"not json` has no closing quote, so it
  // is taken as it stands, and a name alone gives an empty text.
  expected.snippets = {{"hello", "line1\nline2"}, {"raw", "\"not json"}, {"bare", "just text here"}, {"onlyname", ""}};
  EXPECT_EQ(requests[0], expected);
}

TEST(HttpFileReader, ReadsScriptBlocksFilesAndWhatEndsABody) {
  const auto requests = parse_http_file(test::httpfile_fixture("scripts.http"));
  ASSERT_EQ(requests.size(), 5u);  // the unclosed script swallows its block

  RequestSpec inline_scripts = request("Inline scripts", "POST", "{{base}}/a");
  inline_scripts.preScript = "const t = Date.now();\nif (t) {\n    client.global.set(\"t\", t);\n}";
  inline_scripts.body = "body line";
  inline_scripts.postScript = "client.log(1)";
  EXPECT_EQ(requests[0], inline_scripts);

  RequestSpec files = request("File scripts", "GET", "{{base}}/b");
  files.headers = {{"Accept", "*/*", true}};
  files.preScript = "./pre.js";
  // The indented `<` line is body text and does not become a script or file reference.
  files.body = "{\"x\": 1}\n  <  ./payload.json";
  files.postScript = "./post.js";
  EXPECT_EQ(requests[1], files);

  RequestSpec reference = request("Response reference ends the body", "GET", "{{base}}/c");
  reference.body = "text";
  EXPECT_EQ(requests[2], reference);

  RequestSpec empty_script = request("Empty script", "GET", "{{base}}/d");
  // An empty script block gives an empty string, which differs from a request that has no script
  // at all.
  empty_script.preScript = "";
  EXPECT_EQ(requests[3], empty_script);

  RequestSpec look_alike = request("Description made of a separator look-alike", "GET", "{{base}}/f");
  // Two number signs don't make a separator, so the text stays a description.
  look_alike.description = "## B";
  EXPECT_EQ(requests[4], look_alike);
}

TEST(HttpFileReader, SkipsBlocksWithoutARequestLine) {
  const auto requests = parse_http_file(test::httpfile_fixture("no-requests.http"));
  ASSERT_EQ(requests.size(), 1u);
  // The colon before the port must not make this line look like a header; it is a request with the
  // default method GET.
  EXPECT_EQ(requests[0], request("Template with a port is a request", "GET", "{{host}}:8080/a"));
  EXPECT_TRUE(parse_http_file("").empty());
}

// Method, URL and name of each request, as a person reading the file would list them.
std::vector<std::string> listing(const std::vector<RequestSpec>& requests) {
  std::vector<std::string> lines;
  for (const RequestSpec& spec : requests) lines.push_back(spec.method + " " + spec.url + " | " + spec.name);
  return lines;
}

TEST(HttpFileReader, SkipsOneLeadingByteOrderMark) {
  // If the mark stayed in front of `###`, the first line would not be recognised as a separator
  // and the request would lose its name.
  const auto requests = parse_http_file("\xEF\xBB\xBF### Authenticate\nPOST {{baseUrl}}/connect/token\n");
  EXPECT_EQ(listing(requests), (std::vector<std::string>{"POST {{baseUrl}}/connect/token | Authenticate"}));
  EXPECT_TRUE(parse_http_file(test::httpfile_fixture("byte-order-mark-only.http")).empty());
  // A second mark is text: it is not white space, so it stays at the start of the URL.
  EXPECT_EQ(parse_http_file("\xEF\xBB\xBF\xEF\xBB\xBF/a\n").at(0).url, "\xEF\xBB\xBF/a");

  // Windows editors write the mark before the variable lines of the first block.
  EXPECT_EQ(listing(parse_http_file(test::httpfile_fixture("eshop-catalog.http"))),
            (std::vector<std::string>{
                "GET {{Catalog.API_HostAddress}}/openapi/v1.json | ",
                "GET {{Catalog.API_HostAddress}}/api/catalog/items?api-version={{ApiVersion}} | ",
                "GET {{Catalog.API_HostAddress}}/api/catalog/items/type/1/brand/2?api-version={{ApiVersion}} | ",
                "GET {{Catalog.API_HostAddress}}/api/catalog/items/463/pic?api-version=99 | ",
                "GET {{Catalog.API_HostAddress}}/api/catalog/items/463/pic?api-version={{ApiVersion}} | ",
                "PUT {{Catalog.API_HostAddress}}/api/catalog/items?api-version={{ApiVersion}} | ",
            }));
}

TEST(HttpFileReader, VariableLines) {
  // A variable line may be indented and may have spaces, but not a tab, before the `=`. The name
  // can't be empty or contain a slash; dots, hyphens and underscores are accepted. The value may
  // be missing.
  const std::pair<std::string_view, bool> lines[] = {
      {"@host = http://localhost:5222", true},
      {"@Email=admin@localhost", true},
      {"@Catalog.API_HostAddress = http://localhost:5222", true},
      {"@auth-token   =", true},  // an empty value
      {"  @indented=1", true},
      {"@ = x", false},
      {"@host http://x", false},
      {"@host\t= x", false},
      {"@na/me = x", false},
      {"# @name = x", false},
      {"@", false},
  };
  for (const auto& [line, variable] : lines) EXPECT_EQ(is_variable_line(line), variable) << line;

  // Above the first "###", alone in a block, and before a request line: never the request
  // line, never a header, and the request below keeps its own.
  const std::string text = test::httpfile_fixture("todo-variables.http");
  EXPECT_EQ(listing(parse_http_file(text)), (std::vector<std::string>{
                                                "POST {{TodoApi_HostAddress}}/users/register | Create a user",
                                                "POST {{TodoApi_HostAddress}}/users/login | Log in to get a token",
                                                "POST {{TodoApi_HostAddress}}/todos | Create a todo",
                                                "GET {{TodoApi_HostAddress}}/todos | Get all todos",
                                                "DELETE {{TodoApi_HostAddress}}/todos/1 | Delete a todo",
                                            }));
  // Blocks are read separately because `parse_http_file` returns only requests, while variable
  // lines may sit in a block that has none.
  const auto blocks = read_http_file_blocks(text);
  std::vector<std::pair<std::string, std::vector<std::string>>> variables;
  for (const HttpFileBlock& block : blocks) {
    if (!block.variable_lines.empty()) variables.emplace_back(block.name, block.variable_lines);
  }
  EXPECT_EQ(variables, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                           {"", {"@TodoApi_HostAddress = http://localhost:5000"}},
                           {"Create a user", {"@password = <put a password here>"}},
                           {"", {"@token = <put accessToken (JWT) token here>"}},
                       }));
  // Seven blocks against five requests: the text above the first `###` and one block holding only
  // a variable line have no request.
  ASSERT_EQ(blocks.size(), 7u);
  EXPECT_FALSE(blocks[0].separated);
  EXPECT_FALSE(blocks[0].request);
  EXPECT_EQ(blocks[1].request->headers, (std::vector<KeyValue>{{"Content-Type", "application/json", true}}));
  EXPECT_FALSE(blocks[3].request);

  // Only before the request line: below it the line is a header line like any other, and a
  // line that only looks like one is still the request line.
  auto spec = parse_http_file("GET /a\n@x=1: y\n");
  EXPECT_EQ(spec.at(0).headers, (std::vector<KeyValue>{{"@x=1", "y", true}}));
  // Without an `=` this is no variable line, so it becomes the request line, and since its first
  // word is no method the whole text is the URL.
  EXPECT_EQ(listing(parse_http_file("@host http://x\n")), (std::vector<std::string>{"GET @host http://x | "}));
}

TEST(HttpFileReader, CrlfFileWithVariableLinesReadsLikeItsLfForm) {
  const std::string text = test::httpfile_fixture("crlf-variables.http");
  const auto requests = parse_http_file(text);
  // Converting the line ends first and then reading must give the same requests as reading the
  // CRLF text directly.
  EXPECT_EQ(requests, parse_http_file(lf_line_ends(text)));
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0].method + " " + requests[0].url, "POST {{url}}user/userList");
  EXPECT_EQ(requests[0].body, "{\n    \"page\":\"1\",\n    \"numOfPage\":\"3\"\n}");
  const auto blocks = read_http_file_blocks(text);
  // The trailing space of the second line is part of the text and stays, while the carriage return
  // behind it does not.
  EXPECT_EQ(blocks.at(0).variable_lines,
            (std::vector<std::string>{"@url=http://47.106.122.35:9900", "@json=Content-Type: application/json "}));
}

TEST(HttpFileReader, ReadsRestFilesTheSameWay) {
  const auto requests = parse_http_file(test::httpfile_fixture("service.rest"));
  ASSERT_EQ(requests.size(), 1u);
  // GRPC is accepted as a method word like the HTTP ones, so it does not become part of the URL.
  RequestSpec call = request("Unary call", "GRPC", "localhost:50051/greeter.Greeter/SayHello");
  call.proto = "./protos/greeter.proto";
  call.importPaths = {"protos"};
  call.body = "{\"name\": \"Ada\"}";
  EXPECT_EQ(requests[0], call);
}

TEST(HttpFileReader, SmallRules) {
  // A body directly under the headers is read as headers.
  auto spec = parse_http_file("GET /a\nContent-Type: application/json\n{\"k\": 1}\n");
  ASSERT_EQ(spec.size(), 1u);
  // Only a blank line ends the headers. The JSON line is split at its colon, giving the name
  // `{"k"` and the value `1}`, and no body is left.
  EXPECT_EQ(spec[0].headers, (std::vector<KeyValue>{{"Content-Type", "application/json", true}, {"{\"k\"", "1}", true}}));
  EXPECT_FALSE(spec[0].body);
  // Two blank lines after the headers keep a line feed at the start of the body.
  spec = parse_http_file("GET /a\n\n\nx\n");
  // The first blank line ends the headers and the second already belongs to the body. The line
  // feed at the end of the file is not part of it.
  EXPECT_EQ(spec.at(0).body, "\nx");
  // The one-line form of an inline script drops whatever follows its "%}".
  spec = parse_http_file("< {%{% a() %} b()\nGET /a\n");
  EXPECT_EQ(spec.at(0).preScript, "a()");
  // A method word's case is normalised; a header line without a name (": x") is no header.
  spec = parse_http_file("websocket wss://h/s\n: x\n# @disabled  : y\nA: 1\n");
  EXPECT_EQ(spec.at(0).method, "WEBSOCKET");
  // Neither nameless line becomes a header, whether enabled or disabled, and the header after them
  // is still read.
  EXPECT_EQ(spec.at(0).headers, (std::vector<KeyValue>{{"A", "1", true}}));
  // A non-method first word makes the whole line the URL.
  spec = parse_http_file("FETCH /a\n");
  EXPECT_EQ(spec.at(0).method, "GET");
  EXPECT_EQ(spec.at(0).url, "FETCH /a");
}

TEST(HttpFileReader, StripsOnlyTheExactVersionSuffixes) {
  // The suffix must follow a space and match in case. Several spaces before it go with it, so `/a
  // HTTP/2` gives `/a`. A tab before it, lower case or a version outside the accepted ones leaves
  // the URL whole.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a HTTP/1.1", "/a"}, {"/a  HTTP/2", "/a"},          {"/a HTTP/2.0", "/a"},
      {"/a HTTP/1.0", "/a"}, {"/a\tHTTP/1.1", "/a\tHTTP/1.1"}, {"/a http/1.1", "/a http/1.1"},
      {"/a HTTP/3", "/a HTTP/3"}};
  for (const auto& [url, stripped] : cases) EXPECT_EQ(strip_http_version(url), stripped) << url;
}

TEST(HttpFileReader, DedentKeepsNestedIndentationAndNeverSplitsAWideSpace) {
  // The common indentation is taken from lines with text: four and eight spaces give four, so `b`
  // keeps four. The empty line does not pull the minimum to zero, and the last line, being only
  // spaces, is dropped from the result.
  const std::string_view lines[] = {"    a", "", "        b", "    "};
  EXPECT_EQ(dedent_lines(lines), "a\n\n    b");
  // Three bytes of ideographic space against two ASCII spaces: the cut stays on a character edge.
  const std::string_view mixed[] = {"\u3000x", "  y"};
  EXPECT_EQ(dedent_lines(mixed), "\u3000x\ny");
}

// --- writer ----------------------------------------------------------------------------------

TEST(HttpFileWriter, RendersEachFieldInItsFixedForm) {
  struct Case {
    const char* what;
    RequestSpec spec;
    std::string text;
  };
  // The base request has a lower-case method and spaces around its URL, so each row also checks
  // that the method is written in capitals and the URL trimmed. The change is applied to a fresh
  // copy, which keeps rows independent.
  auto with = [](auto change) {
    RequestSpec spec = request("A", "get", " {{host}}/items ");
    change(spec);
    return spec;
  };
  // A header's name is trimmed but its value is written untouched, hence two spaces after `X-A:`.
  // A body of only white space is left out, while one with text keeps its leading blank line and
  // loses trailing ones. A script counts as a file reference only if its path has no space;
  // otherwise it is written as an indented inline block.
  const Case cases[] = {
      {"minimal", with([](RequestSpec&) {}), "### A\nGET {{host}}/items\n"},
      {"empty name", with([](RequestSpec& s) { s.name = "  "; }), "### \nGET {{host}}/items\n"},
      {"description", with([](RequestSpec& s) { s.description = "\none\n\n  two  \n\n"; }),
       "### A\n#\n# one\n#\n#   two\nGET {{host}}/items\n"},
      {"refs kept as stored", with([](RequestSpec& s) { s.refs = {"a b", ""}; s.forceRefs = {"f"}; }),
       "### A\n# @ref a b\n# @ref \n# @forceRef f\nGET {{host}}/items\n"},
      {"auth quoting and order",
       with([](RequestSpec& s) {
         // Empty settings are left out and the rest are sorted by key, capitals first, whatever
         // order they are given in. Values with spaces or quotes are written in double quotes with
         // inner double quotes escaped; a plain value such as `k` stays bare.
         s.auth = Auth{"Bearer", {{"scope", "x y"}, {"empty", ""}, {"Key-Id", "k"}, {"q", "say \"hi\""}, {"s", "it's"}}};
       }),
       "### A\n# @auth Bearer Key-Id=k q=\"say \\\"hi\\\"\" s=\"it's\" scope=\"x y\"\nGET {{host}}/items\n"},
      {"auth without params", with([](RequestSpec& s) { s.auth = Auth{"none", {{"k", ""}}}; }),
       "### A\n# @auth none\nGET {{host}}/items\n"},
      {"snippets", with([](RequestSpec& s) { s.snippets = {{"  my   snip ", "line1\nline2"}, {" \t", "x"}, {"q", "\"x"}, {"n", ""}, {"w", " x"}}; }),
       "### A\n# @snippet my-snip \"line1\\nline2\"\n# @snippet q \"\\\"x\"\n# @snippet n\n# @snippet w \" x\"\n"
       "GET {{host}}/items\n"},
      {"headers", with([](RequestSpec& s) { s.headers = {{" X-A ", " v ", true}, {"Off", "1", false}, {"  ", "dropped", true}}; }),
       "### A\nGET {{host}}/items\nX-A:  v \n# @disabled Off: 1\n"},
      {"blank body", with([](RequestSpec& s) { s.body = "  \n \n"; }), "### A\nGET {{host}}/items\n"},
      {"body", with([](RequestSpec& s) { s.body = "\n  x\n\n"; }), "### A\nGET {{host}}/items\n\n\n  x\n"},
      {"inline pre script", with([](RequestSpec& s) { s.preScript = "a\n\n  b"; }),
       "### A\n< {%\n    a\n\n      b\n%}\nGET {{host}}/items\n"},
      {"script files", with([](RequestSpec& s) { s.preScript = " ./pre.js "; s.postScript = "../post.js"; }),
       "### A\n< ./pre.js\nGET {{host}}/items\n\n> ../post.js\n"},
      {"script path with a space is inline", with([](RequestSpec& s) { s.preScript = "./my script.js"; }),
       "### A\n< {%\n    ./my script.js\n%}\nGET {{host}}/items\n"},
      {"directive order",
       with([](RequestSpec& s) {
         // The fields are set in a different order from the one expected, which shows that the
         // order of the output is fixed by the writer and not by the caller.
         s.importPaths = {"p"};
         s.proto = " x.proto ";
         s.operationName = "Op";
         s.refName = " r ";
         // A disabled assertion is marked with `~`. One with all parts empty is still written,
         // leaving just the directive and its separating space.
         s.asserts = {{" res.status ", "==", " 200 ", false}, {"", "", "", true}};
       }),
       "### A\n# @name r\n# @operationName Op\n# @assert ~res.status == 200\n# @assert  \n# @proto x.proto\n"
       "# @import-path p\nGET {{host}}/items\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_request(c.spec), c.text) << c.what;
}

TEST(HttpFileWriter, JsonLiteralEscapesControlsAndKeepsNonAscii) {
  EXPECT_EQ(json_string_literal("a\"b\\c\n\r\t\b\f\x1b\u00e9"), "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u001b\u00e9\"");
}

// Every field written and read back equal. Each row varies the fields in a way the format can
// hold (kinds and keys in the reader's lower case, no empty list entries).
TEST(HttpFileRoundTrip, EveryFieldComesBackEqual) {
  // This request sets all the fields at once, so directives, headers, scripts and body have to be
  // told apart within a single block. The rows added later cover forms it can't hold at the same
  // time, such as an inline response script in place of a file.
  RequestSpec full = request("Full request", "POST", "{{base}}/orders?x=1");
  full.headers = {{"Content-Type", "application/json", true}, {"X-Off", "v: with colon", false}};
  // Blank lines and an indented last line are included because both could be mistaken for the end
  // of the body or for indentation to remove.
  full.body = "{\n  \"a\": 1\n}\n\n  indented tail";
  full.refName = "orders";
  full.refs = {"login", "token"};
  full.forceRefs = {"session"};
  full.preScript = "client.global.set(\"a\", 1);\nif (x) {\n  y();\n}";
  full.postScript = "./after.js";
  full.description = "Creates an order.\n\n  Indented second paragraph.";
  full.operationName = "CreateOrder";
  full.snippets = {{"first", "{\"hello\": \"world\"}"}, {"multi", "a\nb"}, {"quoted", "\"q\" text"}, {"plain", "x y"}};
  full.proto = "protos/orders.proto";
  full.importPaths = {"protos", "./vendor"};
  // The secret mixes a double quote, a backslash and single quotes, so escaping on writing must
  // exactly match unescaping on reading.
  full.auth = Auth{"oauth2", {{"client_id", "abc"}, {"scope", "read write"}, {"secret", "a\"b\\c 'd'"}}};
  full.asserts = {{"res.status", "==", "201", true}, {"res.body.id", "exists", "", false}};

  std::vector<std::pair<const char*, RequestSpec>> rows = {{"every field", full}};
  // Each row starts from the smallest request and changes a few fields, so a failure points at the
  // fields named in the row's text.
  auto row = [&](const char* what, auto change) {
    RequestSpec spec = request("R", "GET", "/r");
    change(spec);
    rows.emplace_back(what, spec);
  };
  row("nothing but the request line", [](RequestSpec&) {});
  row("every method word", [](RequestSpec& s) { s.method = "WEBSOCKET"; });
  row("inline post script", [](RequestSpec& s) { s.postScript = "client.test(\"t\", () => {\n  x();\n});"; });
  row("file pre script", [](RequestSpec& s) { s.preScript = "../shared/pre.js"; });
  row("post script without body", [](RequestSpec& s) { s.postScript = "done()"; });
  row("auth kind alone", [](RequestSpec& s) { s.auth = Auth{"inherit", {}}; });
  row("unicode everywhere", [](RequestSpec& s) {
    s.name = "Übersicht";
    s.url = "/caf\u00e9";
    s.headers = {{"X-Name", "J\u00fcrgen \u2603", true}};
    s.body = "\u00e9t\u00e9";
  });
  // After the blank line that ends the headers, neither a colon nor a leading number sign has a
  // special meaning any more.
  row("body that looks like headers", [](RequestSpec& s) { s.body = "Accept: text/html\n# not a comment"; });
  row("disabled headers only", [](RequestSpec& s) { s.headers = {{"A", "1", false}}; });

  for (const auto& [what, spec] : rows) {
    const std::string text = render_request(spec);
    const auto back = parse_http_file(text);
    // Stops before `back[0]` is used, and also catches a field that was read as the start of a
    // second request.
    ASSERT_EQ(back.size(), 1u) << what << "\n" << text;
    EXPECT_EQ(back[0], spec) << what << "\n" << text;
  }
  // Several blocks in one file stay apart and in order.
  std::string file = render_request(rows[0].second) + "\n" + render_request(rows[1].second);
  // The first request ends in a script file line, so this also shows that the following `###`
  // closes that block and starts the next.
  const auto both = parse_http_file(file);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], rows[0].second);
  EXPECT_EQ(both[1], rows[1].second);
}

// Files whose requests once came back different after a save (found by the httpfile fuzz
// target): what the reader takes from each, and that writing it keeps exactly that.
TEST(HttpFileRoundTrip, WhatTheReaderReadsTheWriterKeeps) {
  // Each row first states what the reader should find and then has it written and read again.
  // Without the first step, a value lost on the initial reading would go unnoticed, since both
  // readings would agree.
  struct Case {
    const char* what;
    std::string text;
    std::function<void(const RequestSpec&)> check;
  };
  const Case cases[] = {
      {"empty inline scripts", "< {% %}\nGET /a\n\n> {%\n%}\n",
       [](const RequestSpec& r) {
         // Both scripts must be present but empty. An unset script would compare unequal to the
         // empty string.
         EXPECT_EQ(r.preScript, "");
         EXPECT_EQ(r.postScript, "");
       }},
      {"auth settings without a value", "# @auth basic flag empty= last=v\nGET /a\n",
       [](const RequestSpec& r) { EXPECT_EQ(r.auth, (Auth{"basic", {{"last", "v"}}})); }},
      {"a later empty auth setting clears the earlier one", "# @auth basic a=1 a=\nGET /a\n",
       [](const RequestSpec& r) { EXPECT_EQ(r.auth, (Auth{"basic", {}})); }},
      {"header lines without a name", "GET /a\n:\n: x\n",
       [](const RequestSpec& r) { EXPECT_TRUE(r.headers.empty()); }},
      {"CR CR LF in a body", "POST /a\n\nline\r\r\nnext\r\r\n",
       [](const RequestSpec& r) { EXPECT_EQ(r.body, "line\nnext"); }},
      {"CR CR LF in a script", "< {%\r\r\n  a()\r\r\n  b()\r\r\n%}\r\r\nGET /a\r\r\n",
       [](const RequestSpec& r) { EXPECT_EQ(r.preScript, "a()\nb()"); }},
      {"continued request line ending in a version", "GET /a\n    ?b=1 HTTP/1.1\n",
       [](const RequestSpec& r) { EXPECT_EQ(r.url, "/a?b=1"); }},
      {"URL ending in a version once one is stripped", "GET /a HTTP/1.1 HTTP/2.0\n",
       [](const RequestSpec& r) { EXPECT_EQ(r.url, "/a HTTP/1.1"); }},
      {"@ref names with other white space at their ends", "# @ref \u00a0,a\f b\n# @forceRef \tc\t,d\nGET /a\n",
       [](const RequestSpec& r) {
         // Other kinds of white space around the names, such as a no-break space, form feed or
         // tab, are trimmed as well as plain spaces.
         EXPECT_EQ(r.refs, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(r.forceRefs, (std::vector<std::string>{"c", "d"}));
       }},
      {"snippet texts with white space at their ends",
       "# @snippet r \"a\\r\"\n# @snippet s \" \"\n# @snippet t \"\\tx\"\nGET /a\n",
       [](const RequestSpec& r) {
         // White space at the ends survives only because the texts are quoted, so the writer has
         // to quote them again; as plain text they would lose it.
         EXPECT_EQ(r.snippets, (std::vector<Snippet>{{"r", "a\r"}, {"s", " "}, {"t", "\tx"}}));
       }},
      {"white space other than a space before the @name value", "# @name \r= x\nGET /a\n",
       [](const RequestSpec& r) { EXPECT_EQ(r.refName, "x"); }},
  };
  for (const Case& c : cases) {
    const auto read = parse_http_file(c.text);
    ASSERT_EQ(read.size(), 1u) << c.what;
    c.check(read[0]);
    // What the reader itself produced must be accepted for writing, otherwise a file could be
    // opened but not saved.
    ASSERT_FALSE(request_file_problem(read[0])) << c.what;
    const std::string written = render_request(read[0]);
    // Structs are compared instead of text, because the writer may lay a request out differently
    // from the input. For the URL `/a HTTP/1.1` a bare request line would not do, as the next
    // reading would strip the version again.
    EXPECT_EQ(parse_http_file(written), read) << c.what << "\n" << written;
  }
}

TEST(HttpFileWriter, RefusesWhatWouldReadBackDifferently) {
  // Most rows put a line break into a field that occupies one line, where the remainder would be
  // read as something else: `/a` followed by a `<` line would become a script. The others use text
  // that ends a section early, namely `###` at the start of a body line and `%}` inside an inline
  // script. A name beginning with `=` would lose that sign, since the reader takes `# @name = x`
  // as `x`.
  const std::pair<std::function<void(RequestSpec&)>, const char*> cases[] = {
      {[](RequestSpec& s) { s.url = "/a\n< {% evil() %}"; }, "its URL holds a line break"},
      {[](RequestSpec& s) { s.name = "A\nGET /b"; }, "its name holds a line break"},
      {[](RequestSpec& s) { s.method = "GET\r"; }, "its method holds a line break"},
      {[](RequestSpec& s) { s.headers = {{"X", "v\n\nbody", true}}; }, "its value of the header X holds a line break"},
      {[](RequestSpec& s) { s.headers = {{"X\nY", "v", false}}; }, "its header name holds a line break"},
      {[](RequestSpec& s) { s.auth = Auth{"basic", {{"password", "a\nb"}}}; }, "its auth setting password holds a line break"},
      {[](RequestSpec& s) { s.refName = "a\nb"; }, "its @name holds a line break"},
      {[](RequestSpec& s) { s.refs = {"a\nb"}; }, "its @ref holds a line break"},
      {[](RequestSpec& s) { s.importPaths = {"p\n"}; }, "its import path holds a line break"},
      {[](RequestSpec& s) { s.proto = "a\nb"; }, "its proto file holds a line break"},
      {[](RequestSpec& s) { s.operationName = "a\nb"; }, "its operation name holds a line break"},
      {[](RequestSpec& s) { s.asserts = {{"res.status", "==", "1\n< ./x.js", true}}; }, "its assertion holds a line break"},
      {[](RequestSpec& s) { s.body = "a\n### B\nGET /b"; }, "a line of its body begins with \"###\""},
      {[](RequestSpec& s) { s.preScript = "x = '%}'\nGET /evil"; }, "its pre-request script holds \"%}\""},
      {[](RequestSpec& s) { s.postScript = "client.log('%}')"; }, "its response script holds \"%}\""},
      {[](RequestSpec& s) { s.refName = " =x"; }, "its @name begins with \"=\""},
  };
  for (const auto& [change, message] : cases) {
    // A fresh request that is fine by itself, so the problem reported can come only from the row's
    // change.
    RequestSpec spec = request("A", "GET", "/a");
    change(spec);
    const auto problem = request_file_problem(spec);
    ASSERT_TRUE(problem) << message;
    // The expected text is only part of the message, so the wording around it may change freely.
    EXPECT_NE(problem->find(message), std::string::npos) << *problem;
  }
  // Line breaks that trimming removes, and "###" inside a body line, are fine.
  RequestSpec fine = request("A\n", "GET", "\n/a\n");
  fine.headers = {{" X ", "v", true}};
  // An indented `###` does not start a block, and `%}` has a meaning only inside a script, so both
  // may appear in a body.
  fine.body = "a ### b\n  ### c %}";
  fine.postScript = "./after%}.js";  // a script file's path is written as a path, not a block
  EXPECT_FALSE(request_file_problem(fine));
}

}  // namespace
}  // namespace halvero
