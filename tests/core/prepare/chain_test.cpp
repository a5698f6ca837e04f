/*
 * Follows a value from one request's stored run into another request. A placeholder such as
 * {{Login.response.status}} is first recognised as a reference, then searched for in a request,
 * then looked up in the named run. Resolving adds each value found to the variables, and rendering
 * expands the templates with them afterwards, so a reference that can't be resolved stops the work
 * before any template is filled in. The tests take these steps in that order, each with its own
 * error texts.
 */
#include "core/prepare/chain.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvero {
namespace {

using Kind = RefPart::Kind;

// Leaving out `body` gives a request with no body at all, which is not the same as an empty one.
RequestSpec request_with(std::string url, std::vector<KeyValue> headers = {}, std::optional<std::string> body = {}) {
  RequestSpec request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

RunSnapshot login_run(std::optional<std::string> body) {
  // The headers repeat one name in two cases and mix enabled with disabled, so lookups can show
  // that neither matters in a stored response. The stored URL keeps its {{user}} placeholder,
  // which must come back unexpanded.
  RunSnapshot run{204, {{"Set-Cookie", "a=1", true}, {"X-Id", "7", false}, {"set-cookie", "b=2", false}},
                  std::move(body), request_with("http://api/login?u={{user}}", {{"X-Trace", "t-1", true}}, "user=ann")};
  return run;
}

// Three ids sit at different depths, for the searches that descend. One tag is null, to tell a
// null value from a missing one, and `name` holds a placeholder that only rendering may expand.
constexpr const char* kItems = R"({"items":[{"id":1,"tag":"a"},{"id":2,"tag":null}],"name":"{{who}}","n":{"id":3}})";

TEST(ChainParse, TellsReferencesFromOrdinaryPlaceholders) {
  struct Case {
    const char* name;
    std::optional<ResponseRef> ref;
  };
  // Builds an optional so that a row compares directly with the parser's result. `text` is the
  // whole reference as written, also used later as the variable's name.
  const auto ref = [](const char* text, const char* request, RefSide side, Kind kind, const char* argument) {
    return std::optional<ResponseRef>(ResponseRef{text, request, side, RefPart{kind, argument}});
  };
  const auto R = RefSide::response;
  const auto Q = RefSide::request;
  // A body reference with nothing or only blanks after it gets the argument "*", the whole body.
  // Blanks around a header name are trimmed from the argument but kept in the text, and an empty
  // header name still counts as a reference. A status exists only on the response side and a URL
  // only on the request side. Words are matched exactly, so `Response` and `statusCode` leave an
  // ordinary placeholder, as does a request name that is empty or starts with `$`.
  const Case cases[] = {
      {"Login.response.status", ref("Login.response.status", "Login", R, Kind::status, "")},
      {"Login.request.url", ref("Login.request.url", "Login", Q, Kind::url, "")},
      {"Login.response.body", ref("Login.response.body", "Login", R, Kind::body, "*")},
      {"Login.response.body.$.a", ref("Login.response.body.$.a", "Login", R, Kind::body, "$.a")},
      {"Login.response.body$.a", ref("Login.response.body$.a", "Login", R, Kind::body, "$.a")},
      {"Login.response.body[0]", ref("Login.response.body[0]", "Login", R, Kind::body, "[0]")},
      {"Login.response.body. ", ref("Login.response.body. ", "Login", R, Kind::body, "*")},
      {"Login.request.body.$.x", ref("Login.request.body.$.x", "Login", Q, Kind::body, "$.x")},
      {"Login.response.headers. Set-Cookie ", ref("Login.response.headers. Set-Cookie ", "Login", R, Kind::header, "Set-Cookie")},
      {"Login.response.headers.", ref("Login.response.headers.", "Login", R, Kind::header, "")},
      {"Login.response.url", std::nullopt},
      {"Login.request.status", std::nullopt},
      {"Login.response.statusCode", std::nullopt},
      {"Login.Response.status", std::nullopt},
      {"Login.response.", std::nullopt},
      {"Login.response", std::nullopt},
      {".response.status", std::nullopt},
      {"$Login.response.status", std::nullopt},
      {"Login", std::nullopt},
      {"My.Login.response.status", std::nullopt},  // a dotted request name cannot be referenced
  };
  for (const Case& c : cases) EXPECT_EQ(parse_response_ref(c.name), c.ref) << c.name;
}

TEST(ChainFind, SearchesUrlEnabledHeadersAndBodyOnce) {
  // A occurs three times, once with blanks inside the braces, and must be listed once. B stands in
  // a header's name, which is searched like its value. The header holding Off is disabled and
  // skipped, and the Login text in the body has no braces, so it is no reference.
  RequestSpec request = request_with(
      "http://x/{{A.response.status}}?{{plain}}",
      {{"{{B.response.headers.h}}", "{{ A.response.status }}", true}, {"X", "{{Off.response.status}}", false}},
      "see Login.response.body for details {{C.request.url}} {{A.response.status}}");
  // Auth values are not searched, so D must not show up in the result.
  request.auth = Auth{"bearer", {{"token", "{{D.response.body}}"}}};
  std::vector<std::string> texts;
  for (const ResponseRef& ref : find_response_refs(request)) texts.push_back(ref.text);
  // The order is that of first appearance: URL, then headers, then body. Resolving relies on it to
  // decide which failure is reported.
  EXPECT_EQ(texts, (std::vector<std::string>{"A.response.status", "B.response.headers.h", "C.request.url"}));
}

TEST(ChainExtract, ValuesFromTheStoredRun) {
  const RunSnapshot run = login_run(std::string(kItems));
  struct Case {
    const char* name;
    const char* value;
  };
  // One match is given as the value itself and several as a JSON array: `$.n..*` gives 3, while
  // `$..id` gives [1,2,3]. A `..` search goes depth first, each value before what it contains, so
  // `$..*` lists the items array, then its first object, then 1 and "a". A null that is present
  // comes out as the text null and is no error. The leading `$` may be left out, an index may have
  // a plus sign, and a dot before a bracket is allowed.
  const Case cases[] = {
      {"L.response.status", "204"},
      {"L.response.headers.SET-COOKIE", "a=1, b=2"},  // enabled or not, any case
      {"L.response.headers.x-id", "7"},
      {"L.request.url", "http://api/login?u={{user}}"},
      {"L.request.headers.x-trace", "t-1"},
      {"L.request.body", "user=ann"},
      {"L.response.body", kItems},
      {"L.response.body.$", kItems},
      {"L.response.body.*", kItems},
      {"L.response.body.$.", R"({"items":[{"id":1,"tag":"a"},{"id":2,"tag":null}],"name":"{{who}}","n":{"id":3}})"},
      {"L.response.body.$.items[0].id", "1"},
      {"L.response.body.items[1].tag", "null"},
      {"L.response.body.$.items[0].tag", "a"},  // strings come without quotes
      {"L.response.body.$.items[*].id", "[1,2]"},
      {"L.response.body.$..id", "[1,2,3]"},
      {"L.response.body.$.n..*", "3"},
      {"L.response.body.$..*", R"([[{"id":1,"tag":"a"},{"id":2,"tag":null}],{"id":1,"tag":"a"},1,"a",{"id":2,"tag":null},2,null,"{{who}}",{"id":3},3])"},
      {"L.response.body.$['items'][1][\"id\"]", "2"},
      {"L.response.body.$.items[+1].id", "2"},
      {"L.response.body.$.items.[0].id", "1"},
      {"L.response.body.$.items[ * ].tag", R"(["a",null])"},
      {"L.response.body.$.n", R"({"id":3})"},
      {"L.response.body.$.*", R"([[{"id":1,"tag":"a"},{"id":2,"tag":null}],"{{who}}",{"id":3}])"},
  };
  for (const Case& c : cases) {
    // The parsed reference is used without a check, so a new row needs a name that parses.
    auto value = extract_ref_value(*parse_response_ref(c.name), run);
    ASSERT_TRUE(value.ok()) << c.name << ": " << ref_error_text(value.error());
    EXPECT_EQ(*value, c.value) << c.name;
  }
}

TEST(ChainExtract, NothingThereAndBodiesThatAreNotJson) {
  struct Case {
    std::optional<std::string> body;
    const char* name;
    std::string error;
  };
  // Digits after a dot are a member name and not an index, so items.0 finds nothing. A negative
  // index does not count from the end, and 18446744073709551616, which is 2^64, must not wrap
  // round to 0. Blanks are tolerated around `*` in brackets but not around a quoted name. An
  // absent body is reported as not being JSON once a path into it is asked for. Messages repeat
  // the path just as it was written.
  const Case cases[] = {
      {kItems, "L.response.body.$.items[5]", "{{L.response.body.$.items[5]}}: nothing at $.items[5] in the last response of \"L\""},
      {kItems, "L.response.body.items.0", "{{L.response.body.items.0}}: nothing at items.0 in the last response of \"L\""},
      {kItems, "L.response.body.$.items[-1]", "{{L.response.body.$.items[-1]}}: nothing at $.items[-1] in the last response of \"L\""},
      {kItems, "L.response.body.$[ 'items' ]", "{{L.response.body.$[ 'items' ]}}: nothing at $[ 'items' ] in the last response of \"L\""},
      {kItems, "L.response.body.$.items[18446744073709551616]", "{{L.response.body.$.items[18446744073709551616]}}: nothing at $.items[18446744073709551616] in the last response of \"L\""},
      {kItems, "L.response.headers.set-cookies", "{{L.response.headers.set-cookies}}: nothing at header set-cookies in the last response of \"L\""},
      {"<html>", "L.response.body.$.a", "{{L.response.body.$.a}}: the body of \"L\" is not JSON, so $.a can't be read from it"},
      {std::nullopt, "L.response.body.a", "{{L.response.body.a}}: the body of \"L\" is not JSON, so a can't be read from it"},
      // Deeper than the JSON reader's nesting limit: refused like any other unreadable body.
      {std::string(100000, '[') + std::string(100000, ']'), "L.response.body.$[0]",
       "{{L.response.body.$[0]}}: the body of \"L\" is not JSON, so $[0] can't be read from it"},
  };
  for (const Case& c : cases) {
    // A fresh run is built for each row because the rows differ in the stored body.
    auto value = extract_ref_value(*parse_response_ref(c.name), login_run(c.body));
    ASSERT_FALSE(value.ok()) << c.name << " gave " << *value;
    EXPECT_EQ(ref_error_text(value.error()), c.error);
  }
  // A whole body is given as it is, JSON or not, and an absent one is empty.
  EXPECT_EQ(*extract_ref_value(*parse_response_ref("L.response.body"), login_run("<html>")), "<html>");
  EXPECT_EQ(*extract_ref_value(*parse_response_ref("L.response.body.$"), login_run(std::nullopt)), "");
}

TEST(ChainExtract, DeepDocumentsWithinTheLimitAreSearched) {
  // 500 levels of {"a": ...} around {"id": 9}: the recursive descent walks them all.
  std::string body;
  // Each pass opens one object, and the 500 braces added after the innermost object close them
  // again. That object closes itself, so the text nests 501 deep.
  for (int i = 0; i < 500; ++i) body += R"({"a":)";
  body += R"({"id":9})";
  body += std::string(500, '}');
  EXPECT_EQ(*extract_ref_value(*parse_response_ref("L.response.body.$..id"), login_run(body)), "9");
}

TEST(ChainErrors, Texts) {
  // The last member is the path for the two kinds that mention one. It is empty for the first two,
  // whose texts name only the reference and the request.
  const std::pair<RefError, const char*> cases[] = {
      {{RefError::Kind::no_such_request, "A.response.status", "A", ""},
       "{{A.response.status}}: there is no request named \"A\" in this folder"},
      {{RefError::Kind::no_stored_response, "A.response.status", "A", ""},
       "{{A.response.status}}: \"A\" has no stored response yet. Send it first"},
      {{RefError::Kind::nothing_at, "A.response.body.x", "A", "x"},
       "{{A.response.body.x}}: nothing at x in the last response of \"A\""},
      {{RefError::Kind::body_not_json, "A.response.body.x", "A", "x"},
       "{{A.response.body.x}}: the body of \"A\" is not JSON, so x can't be read from it"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(ref_error_text(error), text);
}

TEST(ChainResolve, AddsOneVariablePerReference) {
  const Runs runs{{"Login", login_run(std::string(kItems))}};
  // The URL and the body both ask for the status, the body with a blank after the braces. Both
  // spellings lead to one variable, named without the blank.
  const RequestSpec request = request_with("http://x/{{Login.response.status}}", {},
                                           "{{Login.response.body.$.n.id}} {{ Login.response.status}}");
  // The variables passed in already hold an entry under the reference's own name. The run's value
  // must replace it, giving 204 and not "old", while the unrelated `v` passes through.
  auto variables = resolve_response_refs(request, {{"Login.response.status", "old"}, {"v", "1"}}, &runs);
  ASSERT_TRUE(variables.ok()) << ref_error_text(variables.error());
  EXPECT_EQ(*variables, (Variables{{"Login.response.status", "204"}, {"Login.response.body.$.n.id", "3"}, {"v", "1"}}));

  // Without references the runs are not needed at all.
  EXPECT_TRUE(resolve_response_refs(request_with("http://x/{{v}}"), {}, nullptr).ok());
}

TEST(ChainResolve, TheFirstReferenceWithoutAValueFails) {
  const Runs runs{{"Login", login_run(std::string(kItems))}};
  // Neither reference has a value: Other has no run, and Login's body has no such member. The URL
  // is searched before the body, so the error must be the one for Other.
  const RequestSpec request =
      request_with("http://x/{{Other.response.status}}", {}, "{{Login.response.body.$.missing}}");
  auto other = resolve_response_refs(request, {}, &runs);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), (RefError{RefError::Kind::no_stored_response, "Other.response.status", "Other", ""}));
  // With no runs at all the error kind is the same as for a request absent from them, so callers
  // need not tell the two apart.
  auto without_runs = resolve_response_refs(request_with("http://x/{{Login.response.status}}"), {}, nullptr);
  ASSERT_FALSE(without_runs.ok());
  EXPECT_EQ(without_runs.error().kind, RefError::Kind::no_stored_response);
  // Names are exact.
  EXPECT_FALSE(resolve_response_refs(request_with("{{login.response.status}}"), {}, &runs).ok());
}

TEST(ChainRender, ReferencesThenTemplates) {
  const Runs runs{{"Login", login_run(std::string(kItems))}};
  RequestSpec request = request_with("http://x/{{Login.response.body.$.name}}", {}, "{{Login.response.status}}");
  // Rendering fills in auth as well, though references are not gathered from it. The token's
  // placeholder is therefore treated as an ordinary variable without a value.
  request.auth = Auth{"bearer", {{"token", "{{Login.response.body.$.n.id}}"}}};
  // A string taken from a response is expanded like any value; a reference only in auth is not
  // looked up and stays missing.
  auto rendered = render_with_environment(request, {{"who", "ann"}}, &runs);
  ASSERT_FALSE(rendered.ok());
  EXPECT_EQ(rendered.error(), "No value for {{Login.response.body.$.n.id}} in this environment");
  // With auth removed the same request renders, which shows that the token was the only obstacle.
  request.auth.reset();
  rendered = render_with_environment(request, {{"who", "ann"}}, &runs);
  ASSERT_TRUE(rendered.ok()) << rendered.error();
  // Two expansions lead here: the reference gives the text {{who}} from the stored body, and that
  // in turn becomes ann.
  EXPECT_EQ(rendered->url, "http://x/ann");
  EXPECT_EQ(rendered->body, "204");

  // Missing ordinary variables are gathered into one message in order of appearance. A reference
  // that can't be resolved, as in the next check, is reported alone with its own text.
  EXPECT_EQ(render_with_environment(request_with("{{a}}/{{b}}"), {}, nullptr).error(),
            "No value for {{a}}, {{b}} in this environment");
  EXPECT_EQ(render_with_environment(request_with("http://x/", {}, "{{Login.response.body}}"), {}, nullptr).error(),
            "{{Login.response.body}}: \"Login\" has no stored response yet. Send it first");
}

}  // namespace
}  // namespace halvero
