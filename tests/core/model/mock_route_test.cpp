/*
 * Checks reading and writing of mock route lists: text is parsed, decoded as one list of routes,
 * and written back through a JsonWriter. Fields left out of a route take defaults, so even an
 * empty object is a valid route. Numbers are held to their unsigned widths, and a single faulty
 * element makes the whole list fail.
 */
#include "core/model/mock_route.hpp"

#include <gtest/gtest.h>

#include "tests/core/parsed_json.hpp"

namespace halvero {
namespace {

// The writer appends to the local string, which is returned only after the write call has
// finished.
std::string written(const std::vector<MockRoute>& routes) {
  std::string text;
  JsonWriter out(text);
  write_mock_routes(out, routes);
  return text;
}

TEST(MockRouteCodec, EmptyObjectTakesDefaultsAndWritesAllSevenKeys) {
  auto routes = decode_mock_routes(parsed("[{}]"));
  ASSERT_TRUE(routes) << routes.error();
  EXPECT_EQ(*routes, std::vector<MockRoute>{MockRoute{}});
  EXPECT_EQ(written(*routes), R"([{"name":"","method":"","path":"","status":0,"headers":[],"body":"","delayMs":0}])");
}

// Uses the largest values that fit: 65535 for the 16-bit status and 18446744073709551615 for the
// 64-bit delayMs. The latter would lose digits if it passed through a double, so the exact text
// shows that it stays an integer. The second route stops after five of seven elements, leaving
// body empty and delayMs at 0.
TEST(MockRouteCodec, ObjectAndArrayFormsRoundTrip) {
  auto routes = decode_mock_routes(parsed(
      R"([{"delayMs":18446744073709551615,"body":"{\"id\":1}","status":65535,"path":"/users/:id","method":"GET",)"
      R"("name":"user","headers":[{"name":"X","value":"1"}],"unknown":null},)"
      R"(["any","*","/",201,[{"name":"A","value":"b","enabled":false}]]])"));
  ASSERT_TRUE(routes) << routes.error();
  ASSERT_EQ(routes->size(), 2u);
  EXPECT_EQ(routes->at(1), (MockRoute{"any", "*", "/", 201, {{"A", "b", false}}, "", 0}));
  const std::string text = written(*routes);
  EXPECT_EQ(text,
            R"([{"name":"user","method":"GET","path":"/users/:id","status":65535,)"
            R"("headers":[{"name":"X","value":"1","enabled":true}],"body":"{\"id\":1}","delayMs":18446744073709551615},)"
            R"({"name":"any","method":"*","path":"/","status":201,)"
            R"("headers":[{"name":"A","value":"b","enabled":false}],"body":"","delayMs":0}])");
  auto again = decode_mock_routes(parsed(text));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *routes);
}

TEST(MockRouteCodec, OneBadRouteFailsTheWholeList) {
  // 70000 exceeds 65535 and -1 is below zero, so both are invalid values, while 1.5 and "200" are
  // invalid types. A field may be left out but not set to null. In [{}, "GET /"] the first route
  // is valid, yet the list is still rejected.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"status":70000}])", "invalid value: integer `70000`, expected u16"},
      {R"([{"status":-1}])", "invalid value: integer `-1`, expected u16"},
      {R"([{"delayMs":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"delayMs":1.5}])", "invalid type: floating point `1.5`, expected u64"},
      {R"([{"status":"200"}])", "invalid type: string \"200\", expected u16"},
      {R"([{"body":null}])", "invalid type: null, expected a string"},
      {R"([{"method":null}])", "invalid type: null, expected a string"},
      {R"([{"headers":null}])", "invalid type: null, expected a sequence"},
      {R"([{"headers":[{"name":"A"}]}])", "missing field `value`"},
      {R"([{}, "GET /"])", "invalid type: string \"GET /\", expected struct MockRoute"},
      {R"([null])", "invalid type: null, expected struct MockRoute"},
      {R"([["","","",0,[],"",0,0]])", "invalid length 8, expected fewer elements in array"},
      {R"({"name":"x"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, message] : cases) {
    // Decoding gives either the full list or an error, so no partial list needs checking here.
    auto routes = decode_mock_routes(parsed(text));
    EXPECT_EQ(routes ? "decoded" : routes.error(), message) << text;
  }
}

}  // namespace
}  // namespace halvero
