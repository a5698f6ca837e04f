/*
 * Checks how a request is recognised as GraphQL and turned into a plain HTTP request. The first
 * tests cover the steps on their own: detection, splitting the body into document and variables,
 * and listing the named operations. The build tests then run them together through
 * build_graphql_request, which yields a POST with a JSON body or a GET with the values in the
 * query string. The last tests cover refusals and requests that aren't GraphQL, which pass through
 * untouched.
 */
#include "core/prepare/graphql.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/url/url.hpp"

namespace halvero {
namespace {

using Headers = std::vector<KeyValue>;
// The Accept value expected when the request has no enabled Accept header of its own.
constexpr const char* kAccept = "application/graphql-response+json, application/json";

RequestSpec graphql(std::string method, std::string url, Headers headers, std::optional<std::string> body) {
  RequestSpec request;
  request.name = "q";
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

// For requests that should build: a refusal is recorded as a test failure with its message, and
// the caller goes on with an empty request instead of reading a missing result.
RequestSpec built(const RequestSpec& request) {
  auto result = build_graphql_request(request);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : display_graphql_error(result.error()));
  return result.ok() ? *result : RequestSpec{};
}

TEST(GraphqlDetect, MethodOrRequestTypeHeader) {
  struct Case {
    const char* method;
    Headers headers;
    bool graphql;
  };
  // The method is compared without regard to case but isn't trimmed, so " graphql" fails, while
  // the header's value is trimmed, so " GraphQL\t" passes. A disabled header doesn't count, and a
  // "rest" header doesn't hide a later "graphql" one.
  const Case cases[] = {
      {"graphql", {}, true},
      {"GraphQL", {}, true},
      {" graphql", {}, false},
      {"graphqls", {}, false},
      {"POST", {}, false},
      {"GET", {{"X-Request-Type", " GraphQL\t", true}}, true},
      {"GET", {{"x-request-type", "graphql", false}}, false},
      {"GET", {{"x-request-type", "rest", true}, {"X-REQUEST-TYPE", "graphql", true}}, true},
      {"GET", {{"x-request-types", "graphql", true}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_graphql_request(graphql(c.method, "http://h/", c.headers, std::nullopt)), c.graphql) << c.method;
  }
}

TEST(GraphqlBodyParts, FindsTheVariablesBlockAfterTheLastUsableBlankLine) {
  struct Case {
    const char* body;
    GraphqlBodyParts parts;
  };
  // Both parts come back trimmed and with LF line ends. In the third case the text after the inner
  // blank lines, from "y" on, isn't an object by itself, so the split falls on the earlier blank
  // line and the ones inside the JSON survive.
  const Case cases[] = {
      {"  { me { id } }  \n", {"{ me { id } }", std::nullopt}},
      {"query Q($id: ID) { user(id: $id) { name } }\n\n{\"id\": 1}\n",
       {"query Q($id: ID) { user(id: $id) { name } }", "{\"id\": 1}"}},
      {"query { a }\r\n\r\n{\r\n  \"x\": 1,\r\n\r\n\r\n  \"y\": {\"z\": 2}\r\n}",
       {"query { a }", "{\n  \"x\": 1,\n\n\n  \"y\": {\"z\": 2}\n}"}},
      // Placeholders outside strings count as values while the block is recognised.
      {"query { a }\n\n{\"id\": {{id}}, \"s\": \"{{ not closed\"}",
       {"query { a }", "{\"id\": {{id}}, \"s\": \"{{ not closed\"}"}},
      // Not JSON (a trailing comma), or not after a blank line: all of it is the document.
      {"query { a }\n\n{\"x\": 1,}", {"query { a }\n\n{\"x\": 1,}", std::nullopt}},
      {"query { a }\n{\"x\": 1}", {"query { a }\n{\"x\": 1}", std::nullopt}},
      // A selection set after a blank line is not JSON: the block before it is not taken.
      {"query {\n\n  a\n}", {"query {\n\n  a\n}", std::nullopt}},
      {"", {"", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(graphql_body_parts(c.body), c.parts) << c.body;
}

TEST(GraphqlOperations, OnlyNamedTopLevelOperationsCount) {
  using Names = std::vector<std::string>;
  // Text in comments, strings and block strings isn't searched, and neither is anything inside
  // braces, so the nested "query B" adds nothing. "1A" can't be a GraphQL name, so that operation
  // is passed over and only "_b" is listed.
  const std::pair<const char*, Names> cases[] = {
      {"query A { a } mutation B($x: Int) { b } subscription C { c }", {"A", "B", "C"}},
      {"{ query }", {}},
      {"query { a }", {}},
      {"query A { query B { x } }", {"A"}},
      {"# query X\nquery Y { a }", {"Y"}},
      {"query Y(arg: \"query Z\") { a }", {"Y"}},
      {"\"\"\"query Z \"quoted\" \"\"\" query Y { a }", {"Y"}},
      {"query 1A { a } query\n\t_b { b }", {"_b"}},
      {"fragment F on T { a } query Q { ...F }", {"Q"}},
      {"queryX Y { a }", {}},
  };
  for (const auto& [query, names] : cases) EXPECT_EQ(graphql_operation_names(query), names) << query;
}

TEST(GraphqlBuild, PostCarriesQueryVariablesAndOperation) {
  const RequestSpec request = built(graphql("GraphQL", "http://h/graphql", {}, "{ me { id } }"));
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.headers, (Headers{{"Accept", kAccept, true}, {"Content-Type", "application/json", true}}));
  // Without a variables block an empty object is still sent, and an anonymous operation brings no
  // operationName.
  EXPECT_EQ(request.body, R"({"query":"{ me { id } }","variables":{}})");
  EXPECT_EQ(request.url, "http://h/graphql");

  // The header alone marks this PUT as GraphQL, and the result is still a POST. The marker header
  // is dropped, and the request's own accept and content-type, found whatever their case, keep the
  // defaults out.
  const RequestSpec put = built(graphql("PUT", "http://h/g", {{"x-request-type", "graphql", true},
                                                              {"accept", "application/json", true},
                                                              {"content-type", "application/graphql+json", true}},
                                        "query A { a }\r\nquery B { b }\n\n{\"z\": [1, 2.5], \"a\": \"x\"}"));
  EXPECT_EQ(put.method, "POST");
  EXPECT_EQ(put.headers, (Headers{{"accept", "application/json", true}, {"content-type", "application/graphql+json", true}}));
  // The variables keep their written key order, z before a. With two named operations and none
  // requested, the first is sent.
  EXPECT_EQ(put.body, R"({"query":"query A { a }\nquery B { b }","variables":{"z":[1,2.5],"a":"x"},"operationName":"A"})");
}

TEST(GraphqlBuild, OperationNameIsChosenAmongTheNamedOnes) {
  struct Case {
    const char* document;
    std::optional<std::string> requested;
    std::optional<std::string> sent;
  };
  // With several named operations one has to be sent: the requested one if it exists, otherwise
  // the first, so "C" and "" both give A. With a single one, the name is sent just when the
  // request asks for it, so "C" gives none.
  const Case cases[] = {
      {"query A { a } query B { b }", std::nullopt, "A"},
      {"query A { a } query B { b }", "B", "B"},
      {"query A { a } query B { b }", "C", "A"},
      {"query A { a } query B { b }", "", "A"},
      {"query A { a }", std::nullopt, std::nullopt},
      {"query A { a }", "A", "A"},
      {"query A { a }", "C", std::nullopt},
  };
  for (const Case& c : cases) {
    RequestSpec request = graphql("graphql", "http://h/", {}, c.document);
    request.operationName = c.requested;
    auto body = parse_json(*built(request).body);
    ASSERT_TRUE(body.ok());
    // An absent member becomes nullopt, so a name that wasn't sent differs from an empty one that
    // was.
    const std::optional<std::string> sent =
        body->contains("operationName") ? std::optional((*body)["operationName"].get<std::string>()) : std::nullopt;
    EXPECT_EQ(sent, c.sent) << c.document << " / " << c.requested.value_or("(none)");
  }
}

TEST(GraphqlBuild, GetPutsTheValuesInTheQueryString) {
  // A disabled Accept doesn't count as present, so the default is appended after it. Both marker
  // headers go, the disabled one included, and no Content-Type is added since a GET has no body.
  const RequestSpec plain = built(graphql("GET", "http://h/graphql", {{"Accept", "*/*", false},
                                                                     {"X-Request-Type", "GraphQL", true},
                                                                     {"x-request-type", "old", false}},
                                          "{ me { id } }"));
  EXPECT_EQ(plain.method, "GET");
  // The first check ties the query to the project's form encoder; the next one pins the literal
  // text, with spaces as "+" and braces percent-encoded.
  EXPECT_EQ(plain.url, "http://h/graphql?" + form_urlencoded_serialize({{"query", "{ me { id } }"}}));
  EXPECT_EQ(plain.url, "http://h/graphql?query=%7B+me+%7B+id+%7D+%7D");
  EXPECT_EQ(plain.headers, (Headers{{"Accept", "*/*", false}, {"Accept", kAccept, true}}));
  EXPECT_FALSE(plain.body);

  RequestSpec request = graphql("get", "http://h/g?x=1&y=%20#top", {{"x-request-type", "graphql", true}},
                                "query A($id: ID) { u(id: $id) }\nquery B { b }\n\n{\"id\": \"7 & 8\"}");
  request.operationName = "B";
  const RequestSpec with_all = built(request);
  // The new pairs go after the existing query and before the fragment. The old part isn't
  // re-encoded: "%20" stays, although the encoder would write "+".
  EXPECT_EQ(with_all.url, "http://h/g?x=1&y=%20&" +
                              form_urlencoded_serialize({{"query", "query A($id: ID) { u(id: $id) }\nquery B { b }"},
                                                         {"variables", R"({"id":"7 & 8"})"},
                                                         {"operationName", "B"}}) +
                              "#top");
  // A URL ending in a bare "?" has an empty query, so no "&" is put before the first pair.
  EXPECT_EQ(built(graphql("GET", "http://h/?", {{"x-request-type", "graphql", true}}, "{ a }")).url,
            "http://h/?query=%7B+a+%7D");
}

TEST(GraphqlBuild, Refusals) {
  struct Case {
    RequestSpec request;
    std::string text;
  };
  // In the third case the body is only a variables block after a blank line, which leaves an empty
  // document. The relative URL is refused in GET form, where the query string has to be added to a
  // parsed URL.
  const Case cases[] = {
      {graphql("graphql", "http://h/", {}, std::nullopt), "The request has no GraphQL query"},
      {graphql("graphql", "http://h/", {}, " \n\t "), "The request has no GraphQL query"},
      {graphql("graphql", "http://h/", {}, "\n\n{\"a\": 1}"), "The request has no GraphQL query"},
      {graphql("GET", "/relative", {{"x-request-type", "graphql", true}}, "{ a }"),
       "The GraphQL request's URL is not valid: relative URL without a base"},
  };
  for (const Case& c : cases) {
    auto result = build_graphql_request(c.request);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(display_graphql_error(result.error()), c.text);
  }
  // A placeholder still standing outside a string: the block is taken, but it is not JSON.
  auto unresolved = build_graphql_request(graphql("graphql", "http://h/", {}, "query { a }\n\n{\"id\": {{id}}}"));
  ASSERT_FALSE(unresolved.ok());
  // The parser's own wording is left open; the prefix and the line and column ending are fixed.
  EXPECT_THAT(display_graphql_error(unresolved.error()),
              ::testing::MatchesRegex("The GraphQL variables aren't valid JSON: .+ at line 1 column [0-9]+"));
}

TEST(GraphqlBuild, OtherRequestsComeBackUnchanged) {
  const RequestSpec request = graphql("POST", "http://h/", {{"X-Request-Type", "rest", true}}, "{ a }");
  // The comparison covers the whole request, so even the X-Request-Type header, which a GraphQL
  // build would remove, has to stay.
  EXPECT_EQ(built(request), request);
}

}  // namespace
}  // namespace halvero
