/*
 * Checks the decoding of saved runs, a map from a name to a snapshot with status, headers,
 * optional body and the request that was sent. Each text is parsed and decoded, then tests look
 * entries up by name or compare the error message. The request and header rules are those of their
 * own decoders, whose messages come through unchanged. One faulty entry rejects the whole map.
 */
#include "core/model/runs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/parsed_json.hpp"

namespace halvero {
namespace {

// The smallest request that decodes: method and url are its required fields. It is spliced into
// the larger texts so that their cases can concentrate on the snapshot around it.
constexpr const char* kRequest = R"({"method":"GET","url":"http://x"})";

std::string run_json(const std::string& members) { return "{" + members + "}"; }

TEST(DecodeRuns, EmptyObjectHasNoEntries) {
  auto runs = decode_runs(parsed("{}"));
  ASSERT_TRUE(runs.ok()) << runs.error();
  EXPECT_TRUE(runs->empty());
}

// In the object form the body key may simply be left out, which gives an absent body and not an
// empty one.
TEST(DecodeRuns, OneEntryWithoutBody) {
  auto runs = decode_runs(parsed(std::string(R"({"a":{"status":200,"headers":[],"request":)") + kRequest + "}}"));
  ASSERT_TRUE(runs.ok()) << runs.error();
  ASSERT_EQ(runs->size(), 1u);
  // Refers to the entry inside the map, so it is valid only while runs is alive.
  const RunSnapshot& run = runs->at("a");
  EXPECT_EQ(run.status, 200);
  EXPECT_TRUE(run.headers.empty());
  EXPECT_FALSE(run.body);
  RequestSpec request;
  request.method = "GET";
  request.url = "http://x";
  EXPECT_EQ(run.request, request);
}

TEST(DecodeRuns, NamesAreExactAndHeadersDefaultToEnabled) {
  // The text holds three names that differ only in case or a leading space, "Api", "api" and "
  // api", and they must stay separate. The last two use the array order status, headers, body,
  // request. Null for the body means none, while "" is a body of length zero.
  auto runs = decode_runs(parsed(
      std::string(R"({"Api":{"status":201,"headers":[{"name":"ETag","value":"1"}],"body":"one","request":)") +
      kRequest + R"(},"api":[404,[["X","y",false]],null,)" + kRequest + "],\" api\":[0,[],\"\"," + kRequest + "]}"));
  ASSERT_TRUE(runs.ok()) << runs.error();
  ASSERT_EQ(runs->size(), 3u);
  EXPECT_EQ(runs->at("Api").status, 201);
  EXPECT_EQ(runs->at("Api").headers, (std::vector<KeyValue>{{"ETag", "1", true}}));
  EXPECT_EQ(runs->at("Api").body, "one");
  EXPECT_EQ(runs->at("api").status, 404);
  EXPECT_EQ(runs->at("api").headers, (std::vector<KeyValue>{{"X", "y", false}}));
  EXPECT_FALSE(runs->at("api").body);
  EXPECT_EQ(runs->at(" api").body, "");
  // A space is 0x20, below "A" at 0x41 and "a" at 0x61, so the name with the leading space comes
  // first.
  EXPECT_EQ(runs->begin()->first, " api");  // byte order
}

TEST(DecodeRuns, RepeatedNameKeepsTheLastValue) {
  // Both entries are named "a" and are valid on their own; the second, with status 2, replaces the
  // first.
  auto runs = decode_runs(parsed(std::string(R"({"a":[1,[],null,)") + kRequest + R"(],"a":[2,[],null,)" + kRequest +
                                 "]}"));
  ASSERT_TRUE(runs.ok()) << runs.error();
  EXPECT_EQ(runs->at("a").status, 2);
}

TEST(DecodeRuns, AnyFaultyEntryRejectsTheWholeMap) {
  // A std::string copy lets the rows below join it to literals with +, which two plain character
  // pointers do not allow.
  const std::string req = kRequest;
  // The body may be omitted in an object but not in an array: [200,[]] stops at length 2, the
  // body's position, though null there is accepted. With [200,[],null] it is the request at
  // position 3 that is missing. A status must be an integer from 0 to 65535, so even 200.0 is
  // refused. When both status and request are absent, status is reported.
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {"[]", "invalid type: sequence, expected a map"},
      {R"("a")", R"(invalid type: string "a", expected a map)"},
      {R"({"a":null})", "invalid type: null, expected struct RunSnapshot"},
      {R"({"a":{"status":200,"headers":[]}})", "missing field `request`"},
      {R"({"a":{"headers":[]}})", "missing field `status`"},
      {R"({"a":{}})", "missing field `status`"},
      {R"({"a":{"status":70000,"headers":[],"request":)" + req + "}}",
       "invalid value: integer `70000`, expected u16"},
      {R"({"a":{"status":-1,"headers":[],"request":)" + req + "}}", "invalid value: integer `-1`, expected u16"},
      {R"({"a":{"status":200.0,"headers":[],"request":)" + req + "}}",
       "invalid type: floating point `200.0`, expected u16"},
      {R"({"a":{"status":"200","headers":[],"request":)" + req + "}}",
       R"(invalid type: string "200", expected u16)"},
      {R"({"a":{"status":200,"headers":null,"request":)" + req + "}}", "invalid type: null, expected a sequence"},
      {R"({"a":{"status":200,"headers":[{"name":"n"}],"request":)" + req + "}}", "missing field `value`"},
      {R"({"a":{"status":200,"headers":[],"body":5,"request":)" + req + "}}",
       "invalid type: integer `5`, expected a string"},
      {R"({"a":{"status":200,"headers":[],"request":null}})", "invalid type: null, expected struct RequestSpec"},
      {R"({"a":{"status":200,"headers":[],"request":{"url":"u"}}})", "missing field `method`"},
      {R"({"a":[200,[]]})", "invalid length 2, expected struct RunSnapshot with 4 elements"},
      {R"({"a":[200,[],null]})", "invalid length 3, expected struct RunSnapshot with 4 elements"},
      {R"({"a":[200,[],null,)" + req + ",1]}", "invalid length 5, expected fewer elements in array"},
      // A good entry does not save a faulty one after it.
      {R"({"good":[200,[],null,)" + req + R"(],"bad":[200,[],null,{}]})", "missing field `method`"},
  };
  for (const auto& c : cases) {
    auto runs = decode_runs(parsed(c.json));
    // Stops the test if a faulty map is accepted, since error() is read on the next line.
    ASSERT_FALSE(runs.ok()) << c.json;
    EXPECT_EQ(runs.error(), c.message) << c.json;
  }
}

// Calls the decoder of a single snapshot directly, with the keys out of order and one unknown key,
// to show that neither matters in the object form.
TEST(DecodeRunSnapshot, BodyNullIsNoBody) {
  auto run = decode_run_snapshot(parsed(run_json(std::string(R"("request":)") + kRequest +
                                                 R"(,"body":null,"status":204,"headers":[],"extra":1)")));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->status, 204);
  EXPECT_FALSE(run->body);
}

}  // namespace
}  // namespace halvero
